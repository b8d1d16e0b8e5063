/*
 * Turns the user's language identifier into a name, the name into an enum value and that value
 * into a translation file, which is then loaded and installed. The enum value is the index into
 * both tables below, so the three must keep the same order. For example 3076 gives "Chinesetr",
 * value 1, and the file kavroshare_zh_rHK.qm.
 */
#include "core/LanguageController.h"

#include <QCoreApplication>

#include "common/PathUtils.h"
#include "platform/locale/UserLanguage.h"

LanguageController* LanguageController::m_pLanguageManager = nullptr;
std::mutex LanguageController::m_languageManagerMutex;

namespace {

// Indexed by LanguageEnum. These spellings are also what GetLanguageType matches, case included,
// so a name in kIdNames must appear here exactly.
const QString kLanguageNames[LanguageController::LanguageCount] = {
    "Chinese", "Chinesetr", "English", "French",  "German",    "Japanese", "Spanish",    "Italian",
    "Russian", "Polish",    "Ukrainian", "Czech", "Turkish", "Dutch",    "Indonesian", "Finnish"};

// Same order as kLanguageNames: index 4 is "German" there and "de" here.
const QString kLanguageFiles[LanguageController::LanguageCount] = {
    "zh_rCN", "zh_rHK", "en", "fr", "de", "ja", "es", "it", "ru", "pl", "uk", "cs", "tr", "nl", "in", "fi"};

struct IdName {
    unsigned short id;
    const char* name;
};

// Only these exact identifiers count; other regional variants fall to English.
const IdName kIdNames[] = {
    {2052, "Chinese"}, {1028, "Chinesetr"}, {3076, "Chinesetr"}, {1036, "French"},    {2060, "French"},
    {3084, "French"},  {4108, "French"},    {5132, "French"},    {6156, "French"},    {1031, "German"},
    {1041, "Japanese"}, {3082, "Spanish"},  {1040, "Italian"},   {1049, "Russian"},   {1045, "Polish"},
    {1058, "Ukrainian"}, {1029, "Czech"},   {1055, "Turkish"},   {1043, "Dutch"},     {1057, "Indonesian"},
    {1035, "Finnish"},
};

}  // namespace

LanguageController* LanguageController::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static LanguageController* const instance = [] {
        std::lock_guard<std::mutex> lock(m_languageManagerMutex);
        return m_pLanguageManager = new LanguageController();
    }();
    return instance;
}

// The name comes from the same table that GetLanguageType searches, so its first loop finds it.
void LanguageController::InitLanguage() { TranslateUi(GetLanguageType(GetSystemDefaultLanguage())); }

QString LanguageController::LanguageNameOf(unsigned short languageId)
{
    for (const auto& e : kIdNames)
        if (e.id == languageId)
            return QString::fromLatin1(e.name);
    return kLanguageNames[English];
}

QString LanguageController::GetSystemDefaultLanguage() { return LanguageNameOf(ks::platform::GetUserDefaultLangID()); }

// An unknown or empty name falls back to the user's default language rather than straight to
// English.
LanguageController::LanguageEnum LanguageController::GetLanguageType(const QString& name)
{
    for (int i = 0; i < LanguageCount; ++i)
        if (kLanguageNames[i] == name)
            return static_cast<LanguageEnum>(i);
    const QString fallback = GetSystemDefaultLanguage();
    for (int i = 0; i < LanguageCount; ++i)
        if (kLanguageNames[i] == fallback)
            return static_cast<LanguageEnum>(i);
    return English;
}

QString LanguageController::GetLanguageFilesPath(LanguageEnum language)
{
    // LanguageCount is itself a value of the enum, and a cast can give others, so the range is
    // checked before the value indexes the file table.
    if (language < 0 || language >= LanguageCount)
        language = English;
    const QString folder = QString("%1/Languages").arg(QString::fromWCharArray(TQUtils::PathUtils::GetAppExecuteWPath()));
    return folder + QString("/kavroshare_%1.qm").arg(kLanguageFiles[language]);
}

// Qt keeps only a pointer to an installed translator. It has to outlive the windows, which is why
// it is a member of the instance that is never destroyed.
void LanguageController::TranslateUi(LanguageEnum language)
{
    const QString path = GetLanguageFilesPath(language);
    // A missing or unreadable file leaves the program in its source language.
    if (m_translator.load(path, QCoreApplication::applicationDirPath(), QString(), QString()))
        QCoreApplication::installTranslator(&m_translator);
}
