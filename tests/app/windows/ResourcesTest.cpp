// Every picture the program's windows and style sheet name is compiled into
// the program's resources and decodes: the names are read from the sources
// and the style sheet of this checkout, so a missing, misspelt or broken
// picture fails here instead of leaving a blank icon on the screen.
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/DeploymentSettings.h"

#ifndef KS_SOURCE_DIR
#error "KS_SOURCE_DIR must name the source tree"
#endif

namespace {

const QString kImages = QStringLiteral(":/Resources/Images/");

QString ReadText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Resource paths written out in full (":/Resources/..." up to the picture's
// suffix; a blank may be part of a name), and picture names the code joins
// to ":/Resources/Images/" itself (a quoted "name.png" with no folder).
void CollectNames(const QString& text, const QString& where, std::map<QString, QString>& names)
{
    static const QRegularExpression full(
        QStringLiteral(R"(:/Resources/[^"'()<>;\n]*?\.(?:png|webp|jpg|gif|svg|ico|qss)(?![A-Za-z0-9]))"));
    static const QRegularExpression bare(QStringLiteral(R"re("([A-Za-z0-9_#@. -]+\.(?:png|webp))")re"));
    for (auto it = full.globalMatch(text); it.hasNext();)
        names.emplace(it.next().captured(0), where);
    for (auto it = bare.globalMatch(text); it.hasNext();)
        names.emplace(kImages + it.next().captured(1), where);
}

std::map<QString, QString> NamesInProgram()
{
    std::map<QString, QString> names;
    const QString root = QStringLiteral(KS_SOURCE_DIR);
    // The projection window runs inside the program and takes its pause
    // picture from the program's resources too.
    for (const char* folder : {"/app", "/projection"}) {
        QDirIterator files(root + QString::fromLatin1(folder), {"*.cpp", "*.h", "*.ui", "*.qss"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(QStringLiteral("/Resources/Images/")))
                continue;
            CollectNames(ReadText(path), path.mid(root.size() + 1), names);
        }
    }
    return names;
}

TEST(ProgramResources, EveryPictureNamedBySourcesAndStyleSheetLoads)
{
    const QString sheet = QStringLiteral(KS_SOURCE_DIR "/app/Resources/qss/KavroShareServer.qss");
    ASSERT_FALSE(ReadText(sheet).isEmpty()) << "the style sheet is read from the source tree";

    const std::map<QString, QString> names = NamesInProgram();
    // The scan finds the pictures of the style sheet, of full paths in code
    // and of names the main window joins to the folder itself.
    for (const char* expected : {":/Resources/Images/zaz_wifi_normal.png", ":/Resources/Images/download_qrcode.png",
                                 ":/Resources/Images/ic_more_normal.png", ":/Resources/Images/ic_pause.webp",
                                 ":/Resources/Icon/trayicon.png"})
        EXPECT_EQ(names.count(QString::fromLatin1(expected)), 1u) << expected << " was not found by the scan";

    for (const auto& [name, where] : names) {
        if (name.endsWith(QStringLiteral(".qss"))) {
            EXPECT_TRUE(QFile::exists(name)) << name.toStdString() << " (" << where.toStdString() << ")";
            continue;
        }
        const QImage image(name);
        EXPECT_FALSE(image.isNull()) << name.toStdString() << " named in " << where.toStdString()
                                     << " is missing from the resources or does not decode";
    }
}

TEST(ProgramResources, PicturesAreDrawnNotBlank)
{
    // Every picture has both covered and see-through or differently coloured
    // parts; a fully transparent or single-colour file is a placeholder.
    QDirIterator pictures(kImages, QDir::Files);
    int seen = 0;
    while (pictures.hasNext()) {
        const QString name = pictures.next();
        const QImage image = QImage(name).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height() && colours.size() < 2; y += 1)
            for (int x = 0; x < image.width() && colours.size() < 2; x += 1)
                colours.insert(image.pixel(x, y));
        EXPECT_GE(colours.size(), 2) << name.toStdString() << " is one flat colour";
        ++seen;
    }
    EXPECT_GT(seen, 0) << "no pictures under " << kImages.toStdString();
}

TEST(ProgramResources, DownloadCodeScansAsTheDefaultDownloadAddress)
{
    // The picture is the code of the default address (no deployment override
    // in this test's environment); a real decoder reads it back.
    qunsetenv("KS_DOWNLOAD_URL");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString copy = folder.filePath(QStringLiteral("download_qrcode.png"));
    ASSERT_TRUE(QFile::copy(kImages + QStringLiteral("download_qrcode.png"), copy));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), copy});
    ASSERT_TRUE(zbar.waitForFinished(30000)) << "zbarimg did not end";
    EXPECT_EQ(zbar.exitCode(), 0) << "no code found";
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed().toStdString(),
              DeploymentSettings::DownloadPageAddress().toStdString());
}

}  // namespace
