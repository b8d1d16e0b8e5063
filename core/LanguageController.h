// Picks the interface language from the user's default language and installs
// the matching translation before the first window is built. Sixteen
// translations; any other language gets English.
#pragma once

#include <mutex>

#include <QString>
#include <QTranslator>

#include "corelet_export.h"

class CORELET_EXPORT LanguageController {
public:
    enum LanguageEnum : int {
        Chinese = 0,
        Chinesetr,
        English,
        French,
        German,
        Japanese,
        Spanish,
        Italian,
        Russian,
        Polish,
        Ukrainian,
        Czech,
        Turkish,
        Dutch,
        Indonesian,
        Finnish,
        LanguageCount
    };

    static LanguageController* GetInstance();
    // Called once on the GUI thread at start-up, after the settings are read.
    void InitLanguage();

    // The language name of a Windows language identifier ("English" for any
    // identifier not in the table). Public for the language table's tests.
    static QString LanguageNameOf(unsigned short languageId);
    QString GetLanguageFilesPath(LanguageEnum language);
    LanguageEnum GetLanguageType(const QString& name);

private:
    LanguageController() = default;
    QString GetSystemDefaultLanguage();
    void TranslateUi(LanguageEnum language);

    QTranslator m_translator;
    static LanguageController* m_pLanguageManager;
    static std::mutex m_languageManagerMutex;
};
