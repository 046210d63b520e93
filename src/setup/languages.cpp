#include "setup/languages.h"

#include <string.h>

#include "extract/paths.h"
#include "product_names.h"
#include "resources/resource_ids.h"

const char ProductName[] = KSRN_PRODUCT_NAME;
const char ProductVersionText[] = KSRN_VERSION_TEXT;
MessageBoxFunction ShowMessageBox = MessageBoxA;

static const char IniSection[] = KSRN_PRODUCT_NAME;
static const char IniKey[] = "Language";

// The dialog texts that change with the language, in the order they are set.
static const uint16_t TextControls[6] = {
    IDC_FOLDER_LABEL, IDC_EXIT, IDC_LANGUAGE_GROUP, IDC_START_MENU, IDC_DESKTOP, IDC_OTHER_LANGUAGES,
};
static const char* const EnglishTexts[6] = {
    "Install to:", "Exit", "Language", "Put entry to Start Menu", "Put icon to Desktop",
    "Additional languages",
};
static const char* const GermanTexts[6] = {
    "Zielpfad:", "Beenden", "Sprache", "Programmgruppe erstellen", "Desktop-Icon erstellen",
    "Weitere Sprachen",
};

// Picks the English or German form; null when no language is set yet.
static const char* Localised(int uiLanguage, const char* english, const char* german) {
    if (uiLanguage == UiEnglish) return english;
    if (uiLanguage == UiGerman) return german;
    return NULL;
}

// The whole 16-bit ID counts: German as spoken in Germany, Switzerland, Austria, Luxembourg and
// Liechtenstein, and nothing else.
bool IsGermanLanguageId(uint16_t languageId) {
    switch (languageId) {
    case 0x0407:
    case 0x0807:
    case 0x0C07:
    case 0x1007:
    case 0x1407:
        return true;
    default:
        return false;
    }
}

// The system's setting, not the user's: the machine decides which languages come preselected.
bool IsGermanSystem() {
    return IsGermanLanguageId(GetSystemDefaultLangID());
}

void SelectGermanDefault(LanguageChoice* languages) {
    for (int i = 0; LanguageTable[i].suffix; ++i) {
        const uint16_t control = LanguageTable[i].control;
        if (control == IDC_GERMAN) {
            languages->count[i] = 1;
        } else if (control == IDC_ENGLISH || control == IDC_OTHER_LANGUAGES) {
            languages->count[i] = 0;
        }
    }
}

// Joins the parts into out (MAX_PATH characters); false when the result would not fit.
static bool JoinPath(char* out, const char* const* parts, int partCount) {
    size_t used = 0;
    for (int i = 0; i < partCount; ++i) {
        size_t len = strlen(parts[i]);
        if (len >= MAX_PATH - used) return false;
        memcpy(out + used, parts[i], len);
        used += len;
    }
    out[used] = 0;
    return true;
}

// A row is selected when its help file lies in the earlier installation's folder. The file
// system's wildcards apply: "_??" finds the help file of any language, German and English too.
// A pattern longer than a path buffer holds counts as not found, like a failed search.
void DetectInstalledLanguages(const char* folder, LanguageChoice* languages) {
    if (PathMissing(folder)) return;
    size_t len = strlen(folder);
    bool needsBackslash = len > 0 && folder[len - 1] != '\\';
    for (int i = 0; LanguageTable[i].suffix; ++i) {
        char pattern[MAX_PATH];
        const char* parts[5] = {folder, needsBackslash ? "\\" : "", ProductFilePrefix, LanguageTable[i].suffix, ".HLP"};
        WIN32_FIND_DATAA found;
        HANDLE search = JoinPath(pattern, parts, 5)
                            ? FindFirstFileA(pattern, &found)
                            : INVALID_HANDLE_VALUE;
        if (search != INVALID_HANDLE_VALUE) {
            ++languages->count[i];
            FindClose(search);
        } else {
            languages->count[i] = 0;
        }
    }
}

// Boxes of unselected rows keep their state.
void CheckLanguageBoxes(HWND dialog, const LanguageChoice& languages) {
    for (int i = 0; LanguageTable[i].suffix; ++i) {
        if (languages.count[i]) CheckDlgButton(dialog, LanguageTable[i].control, BST_CHECKED);
    }
}

void ReadLanguageBoxes(HWND dialog, LanguageChoice* languages) {
    for (int i = 0; LanguageTable[i].suffix; ++i) {
        languages->count[i] = IsDlgButtonChecked(dialog, LanguageTable[i].control) == BST_CHECKED ? 1 : 0;
    }
}

// German or English always stays selected: when neither is, English is switched on. The
// additional languages ("_??") are no base language and never count.
void EnsureBaseLanguage(HWND dialog, LanguageChoice* languages) {
    int english = -1;
    for (int i = 0; LanguageTable[i].suffix; ++i) {
        if (languages->count[i] && LanguageTable[i].suffix[1] != '?') return;
        if (LanguageTable[i].control == IDC_ENGLISH) english = i;
    }
    if (english >= 0) {
        ++languages->count[english];
        CheckLanguageBoxes(dialog, *languages);
    }
}

// German only when "Deutsch" is checked and "English" is not.
void UpdateUiLanguage(HWND dialog, int* uiLanguage) {
    int language = UiEnglish;
    if (IsDlgButtonChecked(dialog, IDC_GERMAN) == BST_CHECKED) language = UiGerman;
    if (IsDlgButtonChecked(dialog, IDC_ENGLISH) == BST_CHECKED) language = UiEnglish;
    if (language != *uiLanguage) {
        *uiLanguage = language;
        ApplyDialogTexts(dialog, language);
    }
}

void ApplyDialogTexts(HWND dialog, int uiLanguage) {
    const char* const* texts = uiLanguage == UiEnglish  ? EnglishTexts
                               : uiLanguage == UiGerman ? GermanTexts
                                                        : NULL;
    if (!texts) return;
    for (int i = 0; i < 6; ++i) SetDlgItemTextA(dialog, TextControls[i], texts[i]);
}

void ReportInstallFailure(HWND window, const char* caption, int uiLanguage) {
    const char* text = Localised(uiLanguage, "Cannot install file.", "Kann nicht die Datei installieren.");
    if (text) ShowMessageBox(window, text, caption, MB_ICONERROR);
}

const char* FolderFailureText(int uiLanguage) {
    return Localised(uiLanguage, "Cannot create path.", "Kann nicht Verzeichnis erstellen.");
}

void ReportDamagedInstaller(HWND window, int uiLanguage) {
    const char* text = Localised(uiLanguage, "The setup file is damaged or incomplete. Please download it again.",
                                 "Die Setup-Datei ist besch\xE4" "digt oder unvollst\xE4" "ndig. Bitte laden Sie sie erneut herunter.");
    if (text) ShowMessageBox(window, text, "  Setup ", MB_ICONERROR);
}

// Records the installed language unless the recorded one is among those installed. An old "GR"
// (the product's former code for German) becomes "DE" first. With several languages installed
// nothing is written, so a missing key (or file) stays missing.
void RecordLanguageInIni(const char* iniPath, const LanguageChoice& languages) {
    // A link named like the file, in a folder that others could write before the run, would take
    // the write elsewhere (as the extraction refuses to): the language then goes unrecorded, as
    // any failure of this step does.
    const DWORD attributes = GetFileAttributesA(iniPath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
    char value[16];
    GetPrivateProfileStringA(IniSection, IniKey, "", value, sizeof value, iniPath);
    if (value[0] == 'G' && value[1] == 'R') {
        strcpy(value, "DE");
        WritePrivateProfileStringA(IniSection, IniKey, value, iniPath);
    }
    int selected = 0;
    const LanguageEntry* last = NULL;
    for (int i = 0; LanguageTable[i].suffix; ++i) {
        if (!languages.count[i]) continue;
        ++selected;
        last = &LanguageTable[i];
        if (strcmp(value, last->suffix + 1) == 0) return;
    }
    if (selected == 1) WritePrivateProfileStringA(IniSection, IniKey, last->suffix + 1, iniPath);
}
