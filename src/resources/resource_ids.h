/* Numbers of the setup program's resources and of the setup dialog's controls. Shared by the
   resource script and the code, so plain macros. */
#ifndef KSRN_RESOURCES_RESOURCE_IDS_H
#define KSRN_RESOURCES_RESOURCE_IDS_H

#define IDD_SETUP 100
#define IDB_ARTWORK 1
#define IDI_SETUP 1

#define IDC_INSTALL 1          /* OK */
#define IDC_EXIT 2             /* also what the dialog manager sends for Esc */
#define IDC_BROWSE 7
#define IDC_TITLE 101
#define IDC_FOLDER_LABEL 102
#define IDC_FOLDER 103
#define IDC_LANGUAGE_GROUP 104
#define IDC_START_MENU 105
#define IDC_DESKTOP 106
#define IDC_STATUS 107
#define IDC_GERMAN 201
#define IDC_ENGLISH 202
#define IDC_OTHER_LANGUAGES 203

#endif
