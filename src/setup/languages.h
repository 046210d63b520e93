// Language rules of the setup dialog: which language groups are selected (German system,
// help files of an earlier installation, the check boxes, the base-language rule), the dialog
// language and every localised text, and the language recorded in the product's INI file.
#ifndef KSRN_SETUP_LANGUAGES_H
#define KSRN_SETUP_LANGUAGES_H

#include <stdint.h>
#include <windows.h>

enum {
    UiLanguageUnset = 0,   // before the dialog is initialised
    UiEnglish = 1,
    UiGerman = 2,
};
extern int UiLanguage;

// The product's display name (INI section, title, caption, messages) and version text.
extern const char ProductName[];
extern const char ProductVersionText[];

// Message boxes go through this pointer so that tests can answer them; MessageBoxA otherwise.
typedef int(WINAPI* MessageBoxFunction)(HWND, LPCSTR, LPCSTR, UINT);
extern MessageBoxFunction ShowMessageBox;

bool IsGermanLanguageId(uint16_t languageId);
bool IsGermanSystem();
void SelectGermanDefault();
void DetectInstalledLanguages(const char* folder);

void CheckLanguageBoxes(HWND dialog);
void ReadLanguageBoxes(HWND dialog);
void EnsureBaseLanguage(HWND dialog);
void UpdateUiLanguage(HWND dialog);
void ApplyDialogTexts(HWND dialog);

// "Cannot install file." in the dialog language, caption as given; nothing for an unset language.
void ReportInstallFailure(HWND window, const char* caption);
// "Cannot create path." in the dialog language; null for an unset language.
const char* FolderFailureText();
// "The setup file is damaged or incomplete. ..." in the dialog language, as an error box with
// the caption "  Setup "; nothing for an unset language.
void ReportDamagedInstaller(HWND window);

void RecordLanguageInIni(const char* iniPath);

#endif
