/*
 * Checks the way from a user's locale to a translation file: locale strings become numeric
 * language identifiers, and identifiers become the path of a .qm file. The two mapping tests are
 * tables of input and expected result. The other two set locale variables for the whole process,
 * and the last also runs InitLanguage on the shared LanguageController.
 */
#include <cstdlib>
#include <memory>

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "core/LanguageController.h"
#include "platform/locale/UserLanguage.h"

namespace {

TEST(LanguageTest, LanguageIdentifiersPickTheirTranslationFile)
{
    // The region counts, not just the language: 1036, 2060 and 6156 all give fr, but 3079 gives en
    // although 1031 gives de.
    const struct {
        unsigned short id;
        const char* file;
    } cases[] = {
        {2052, "zh_rCN"}, {3076, "zh_rHK"}, {1028, "zh_rHK"}, {1036, "fr"}, {2060, "fr"},  {6156, "fr"},
        {1031, "de"},     {3079, "en"},     {1041, "ja"},     {3082, "es"}, {1034, "en"},  {1040, "it"},
        {1049, "ru"},     {1045, "pl"},     {1058, "uk"},     {1029, "cs"}, {1055, "tr"},  {1043, "nl"},
        {1057, "in"},     {1035, "fi"},     {1042, "en"},     {1033, "en"}, {0, "en"},
    };
    LanguageController* c = LanguageController::GetInstance();
    for (const auto& k : cases) {
        const QString path = c->GetLanguageFilesPath(c->GetLanguageType(LanguageController::LanguageNameOf(k.id)));
        EXPECT_TRUE(path.endsWith(QString("/Languages/kavroshare_%1.qm").arg(k.file)))
            << k.id << " -> " << path.toStdString();
        EXPECT_FALSE(path.contains('\\')) << path.toStdString();
    }
}

TEST(LanguageTest, PosixLocalesMapToTheSameIdentifiers)
{
    // Encoding and modifier suffixes do not change the result, so de_DE@euro gives 1031. Empty, C,
    // POSIX and unmatched locales end at 1033.
    const struct {
        const char* locale;
        unsigned short id;
    } cases[] = {
        {"zh_CN.UTF-8", 2052}, {"zh_TW.UTF-8", 1028}, {"zh_HK", 3076},  {"fr_FR.UTF-8", 1036},
        {"fr_CA.utf8", 3084},  {"fr", 1036},          {"de_AT.UTF-8", 3079}, {"de_DE@euro", 1031},
        {"es_ES.UTF-8", 3082}, {"id_ID.UTF-8", 1057}, {"ko_KR.UTF-8", 1042}, {"C", 1033},
        {"POSIX", 1033},       {"", 1033},            {"xx_YY", 1033},  {"pt_BR.UTF-8", 1033},
    };
    for (const auto& k : cases)
        EXPECT_EQ(ks::platform::LanguageIdFromLocale(k.locale), k.id) << k.locale;
}

TEST(LanguageTest, LcAllWinsOverLang)
{
    setenv("LANG", "fr_FR.UTF-8", 1);
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_EQ(ks::platform::GetUserDefaultLangID(), 1041);
    unsetenv("LC_ALL");
    // LC_MESSAGES ranks between LC_ALL and LANG in POSIX, so a value inherited from the shell
    // could hide the LANG set above.
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(ks::platform::GetUserDefaultLangID(), 1036);
}

// Installing a translator posts a language change to the application; with
// no translation beside the program none may come, and texts stay as written.
TEST(LanguageTest, MissingTranslationFolderLeavesSourceLanguage)
{
    int argc = 1;
    char name[] = "corelet_tests";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    // Qt allows one application object at a time, so an existing one is reused.
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);
    struct LanguageChanges : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::LanguageChange)
                ++count;
            return false;
        }
    } changes;
    QCoreApplication::instance()->installEventFilter(&changes);

    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    LanguageController* controller = LanguageController::GetInstance();
    const QString french = controller->GetLanguageFilesPath(LanguageController::French);
    // With a French file present a translator could load, and the checks below would prove
    // nothing.
    ASSERT_FALSE(QFileInfo::exists(french)) << french.toStdString();
    controller->InitLanguage();
    unsetenv("LC_ALL");
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(changes.count, 0) << "a translator was installed";
    EXPECT_EQ(QCoreApplication::translate("SystemTray", "app_show"), QStringLiteral("app_show"));
    QCoreApplication::instance()->removeEventFilter(&changes);
}

}  // namespace
