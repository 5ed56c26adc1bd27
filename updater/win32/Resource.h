#pragma once
// Identifiers of the updater's resources and controls (shared by the resource script and the code).
#define IDD_PADFLASH_DIALOG 102
#define IDD_ABOUTBOX 129
#define IDR_MAINFRAME 131
#define IDI_PRODUCT 134
#define IDC_UPDATE_BUTTON 1001
#define IDC_PROGRESS 1002
#define IDC_STATUS 1006
#define IDC_PRODUCT_PICTURE 1009
#define IDC_PACKAGE_VERSION 1011
#define IDC_ACTIVITY 1012
#define IDC_ABOUT_BUTTON 1013
#define IDC_TITLE 1014
