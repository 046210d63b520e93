// Language rules of the setup dialog: which language groups are selected (German system,
// help files of an earlier installation, the check boxes, the base-language rule), the dialog
// language and every localised text, and the language recorded in the product's INI file.
#ifndef KSRN_SETUP_LANGUAGES_H
#define KSRN_SETUP_LANGUAGES_H

#include <stdint.h>
#include <windows.h>

#include "extract/selection.h"

// The language of the dialog texts and messages.
enum {
    UiLanguageUnset = 0,   // before the dialog is initialised
    UiEnglish = 1,
    UiGerman = 2,
};

// What the setup dialog owns for its run and hands on to the language rules and the install
// command. Nothing of it outlives the dialog.
struct SetupRun {
    LanguageChoice languages;
    int uiLanguage;
    // The German order page loses its Start-Menu link at the first OK without "Deutsch", and
    // stays without it for the rest of the run.
    bool germanOrderPageDropped;
};
// As a run starts: every language row selected, no dialog language yet.
constexpr SetupRun NewSetupRun = {AllLanguages, UiLanguageUnset, false};

// The product's display name (INI section, title, caption, messages) and version text.
extern const char ProductName[];
extern const char ProductVersionText[];

// Message boxes go through this pointer so that tests can answer them; MessageBoxA otherwise.
typedef int(WINAPI* MessageBoxFunction)(HWND, LPCSTR, LPCSTR, UINT);
extern MessageBoxFunction ShowMessageBox;

bool IsGermanLanguageId(uint16_t languageId);
bool IsGermanSystem();
void SelectGermanDefault(LanguageChoice* languages);
// folder: an earlier installation's folder, with or without a trailing backslash.
void DetectInstalledLanguages(const char* folder, LanguageChoice* languages);

void CheckLanguageBoxes(HWND dialog, const LanguageChoice& languages);
void ReadLanguageBoxes(HWND dialog, LanguageChoice* languages);
void EnsureBaseLanguage(HWND dialog, LanguageChoice* languages);
void UpdateUiLanguage(HWND dialog, int* uiLanguage);
void ApplyDialogTexts(HWND dialog, int uiLanguage);

// "Cannot install file." in the dialog language, caption as given; nothing for an unset language.
void ReportInstallFailure(HWND window, const char* caption, int uiLanguage);
// "Cannot create path." in the dialog language; null for an unset language.
const char* FolderFailureText(int uiLanguage);
// "The setup file is damaged or incomplete. ..." in the dialog language, as an error box with
// the caption "  Setup "; nothing for an unset language.
void ReportDamagedInstaller(HWND window, int uiLanguage);

void RecordLanguageInIni(const char* iniPath, const LanguageChoice& languages);

#endif
