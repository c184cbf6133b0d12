; Corvella per-user installer (NSIS 3, makensis). Built by scripts/package-windows.sh:
;   makensis -DVERSION=1.2.0 -DAPP_EXE_PATH=<exe marked NSS> -DLOADER_DLL_PATH=<WebView2Loader.dll>
;            -DSETUP_HELPER_PATH=<corvella-setup.dll> -DOUTFILE=<setup.exe> installer.nsi
; and optionally -DWEBVIEW2_BOOTSTRAPPER=<MicrosoftEdgeWebview2Setup.exe> (run when the
; WebView2 Runtime is missing) and -DSIGN_COMMAND=<command that signs the file %1 in place>.
;
; Command line (besides NSIS's own /S and /D=):
;   /P               passive: no questions, progress only, closes by itself
;   /R               run the app when the installation is done
;   /UPDATE          this run replaces an installed copy (the updater passes it)
;   /ARGS a b ...    everything after /ARGS is handed to the app when it is run
;                    (/R), exactly as written: the updater quotes each argument
;                    the way Windows splits command lines.
; The updater runs "/P /R /UPDATE /ARGS ..." (passive) or "/S /R /UPDATE /ARGS ...".
; The uninstaller takes /S and /REMOVEDATA (also remove the user's data, which it keeps
; otherwise: a reinstall finds the user signed in and the window where it was).
;
; Exit status 0 when installed; 2 when the installation stopped (the WebView2 Runtime is
; missing, the running copy did not quit, or a file could not be replaced). A silent run
; shows nothing and only ends with that status; the others say why in a message box.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is required (-DVERSION=1.2.0)"
!endif
!ifndef APP_EXE_PATH
  !error "APP_EXE_PATH is required: the shell's executable, marked NSS"
!endif
!ifndef OUTFILE
  !define OUTFILE "Corvella_${VERSION}_x64-setup.exe"
!endif

!define PRODUCT "Corvella"
!define APP_ID "com.tarnwick.corvella"
!ifndef LOADER_DLL_PATH
  !error "LOADER_DLL_PATH is required: WebView2Loader.dll, which the shell loads from its folder"
!endif
!ifndef SETUP_HELPER_PATH
  !error "SETUP_HELPER_PATH is required: the installers' helper DLL (packaging/windows/setup_helper.cpp)"
!endif
!define APP_EXE "corvella-desktop.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The corvella: link protocol, for this user.
!define URL_KEY "Software\Classes\corvella"
; Where the running program registers its toast activator (COM class) for clicks on toasts.
!define ACTIVATOR_KEY "Software\Classes\CLSID\{6D3C5A27-8F41-4B0E-A21D-3C7E5904B861}"
; The WebView2 Runtime's client key; "pv" holds its version when it is installed.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_MISSING "Corvella needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nGet it from https://developer.microsoft.com/microsoft-edge/webview2/ (the Evergreen Bootstrapper), then run this installer again."
; How long the running copy may take to save its state and quit.
!define QUIT_WAIT_MS 20000

!ifdef SIGN_COMMAND
  ; Signed as makensis writes them, so the uninstaller inside carries a signature too.
  !finalize '"${SIGN_COMMAND}" "%1"'
  !uninstfinalize '"${SIGN_COMMAND}" "%1"'
!endif

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; Per-user: the user's local programs folder, no elevation.
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "OriginalFilename" "Corvella_${VERSION}_x64-setup.exe"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Tarnwick"
VIAddVersionKey "LegalCopyright" "Copyright (C) Tarnwick"

Var Passive
Var Relaunch
Var IsUpdate
Var AppArgs

!define MUI_ICON "${__FILEDIR__}\..\..\icons\icon.ico"
!define MUI_UNICON "${__FILEDIR__}\..\..\icons\icon.ico"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Everything after the first " /ARGS" on the command line, without the separating
; blank; empty when there is none.
Function ArgsAfterSwitch
  Push $0
  Push $1
  Push $2
  StrCpy $AppArgs ""
  StrLen $2 $CMDLINE
  StrCpy $0 0
  ${Do}
    ${If} $0 >= $2
      ${Break}
    ${EndIf}
    StrCpy $1 $CMDLINE 6 $0
    ${If} $1 == " /ARGS"
      IntOp $0 $0 + 6
      StrCpy $1 $CMDLINE 1 $0
      ${If} $1 == " "
        IntOp $0 $0 + 1
        StrCpy $AppArgs $CMDLINE "" $0
        ${Break}
      ${ElseIf} $1 == ""
        ${Break}
      ${EndIf}
    ${EndIf}
    IntOp $0 $0 + 1
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Options before /ARGS only: an argument meant for the app may itself read "/S".
!macro OptionSet NAME VAR
  ClearErrors
  ${GetOptions} $0 "${NAME}" $1
  ${IfNot} ${Errors}
    StrCpy ${VAR} 1
  ${EndIf}
!macroend

Function .onInit
  StrCpy $Passive 0
  StrCpy $Relaunch 0
  StrCpy $IsUpdate 0
  Call ArgsAfterSwitch
  ${GetParameters} $0
  StrLen $1 $AppArgs
  ${If} $1 > 0
    StrLen $2 $0
    IntOp $2 $2 - $1
    StrCpy $0 $0 $2
  ${EndIf}
  !insertmacro OptionSet "/P" $Passive
  !insertmacro OptionSet "/R" $Relaunch
  !insertmacro OptionSet "/UPDATE" $IsUpdate
  ${If} $Passive = 1
    SetAutoClose true
  ${EndIf}
  Call WebView2Version
  !ifndef WEBVIEW2_BOOTSTRAPPER
    ${If} $0 == ""
      MessageBox MB_OK|MB_ICONSTOP "${WEBVIEW2_MISSING}" /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
  !endif
FunctionEnd

!ifdef WEBVIEW2_BOOTSTRAPPER
; Microsoft's Evergreen Bootstrapper downloads and installs the runtime (per user when not
; elevated).
Function InstallWebView2
  Call WebView2Version
  ${If} $0 != ""
    Return
  ${EndIf}
  DetailPrint "Installing the Microsoft Edge WebView2 Runtime..."
  InitPluginsDir
  File "/oname=$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" "${WEBVIEW2_BOOTSTRAPPER}"
  ExecWait '"$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" /silent /install' $0
  Call WebView2Version
  ${If} $0 == ""
    MessageBox MB_OK|MB_ICONSTOP "${WEBVIEW2_MISSING}" /SD IDOK
    Push "The Microsoft Edge WebView2 Runtime could not be installed."
    Call StopInstall
  ${EndIf}
FunctionEnd
!endif

Function SkipWhenPassive
  ${If} $Passive = 1
    Abort
  ${EndIf}
FunctionEnd

;;;; The WebView2 Runtime ;;;;

; $0: the runtime's version, or "" when it is not installed. Per machine it is recorded in
; the 32-bit view, per user in the user's hive; "0.0.0.0" is what an uninstalled one leaves.
Function WebView2Version
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

;;;; The running copy ;;;;

; Asks the running shell to quit, through its hand-over window, and waits until its process
; has ended. A copy that does not quit is the user's to close: Retry or stop.
!macro CloseRunningCopy UN
Function ${UN}CloseRunningCopy
  Push $0
  InitPluginsDir
  File "/oname=$PLUGINSDIR\corvella-setup.dll" "${SETUP_HELPER_PATH}"
  ${Do}
    DetailPrint "Closing Corvella if it is running..."
    ; "? u": unloaded after the call, so the plug-ins folder can be removed at the end.
    System::Call '$PLUGINSDIR\corvella-setup.dll::close_running_copy(i ${QUIT_WAIT_MS}) i .r0 ? u'
    ${If} $0 = 0
      ${Break}
    ${ElseIf} $0 = 2
      StrCpy $0 "Corvella is running in a way this installer cannot close (for example as administrator).$\r$\n$\r$\nQuit Corvella (its tray icon, then Quit) and click Retry."
    ${Else}
      StrCpy $0 "Corvella is still running and did not close.$\r$\n$\r$\nQuit Corvella (its tray icon, then Quit) and click Retry."
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION $0 /SD IDCANCEL IDRETRY retry
      Push "Corvella is still running."
      Call ${UN}StopInstall
    retry:
  ${Loop}
  Pop $0
FunctionEnd
!macroend

; Ends the run with exit status 2 and the message on the stack in the details. An update
; (/R) whose files could not be replaced starts the copy that is installed, so the user is
; not left without the app the updater closed.
!macro StopInstall UN
Function ${UN}StopInstall
  Exch $0
  DetailPrint $0
  !if "${UN}" == ""
    ${If} $Relaunch = 1
    ${AndIf} ${FileExists} "$INSTDIR\${APP_EXE}"
      Exec '"$INSTDIR\${APP_EXE}" $AppArgs'
    ${EndIf}
  !endif
  SetErrorLevel 2
  Abort $0
FunctionEnd
!macroend
!insertmacro StopInstall ""
!insertmacro StopInstall "un."
!insertmacro CloseRunningCopy ""
!insertmacro CloseRunningCopy "un."

; One File per file: each File counts towards the size the installer shows. A file still
; held by a program that is closing gets a few seconds; after that the user may retry, and
; a silent run stops.
!macro InstallFile SOURCE TARGET
  Push $9
  StrCpy $9 0
  SetOverwrite try
  ${Do}
    ClearErrors
    File "/oname=${TARGET}" "${SOURCE}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    IntOp $9 $9 + 1
    ${If} $9 >= 20
      StrCpy $9 0
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$INSTDIR\${TARGET} is in use and cannot be replaced.$\r$\n$\r$\nClose the programs that use it and click Retry." /SD IDCANCEL IDRETRY +3
        Push "$INSTDIR\${TARGET} is in use and cannot be replaced."
        Call StopInstall
    ${EndIf}
    Sleep 250
  ${Loop}
  SetOverwrite on
  Pop $9
!macroend

!ifdef TRACE_SHORTCUT
; Test builds only: records each step of SetShortcutAppId in $TEMP\corvella-shortcut.trace,
; because Wine accepts shortcut properties but neither stores nor reads them back.
!macro TraceShortcut WHAT VALUE
  Push $8
  FileOpen $8 "$TEMP\corvella-shortcut.trace" a
  FileSeek $8 0 END
  FileWrite $8 "${WHAT}=${VALUE}$\r$\n"
  FileClose $8
  Pop $8
!macroend
!endif

; Gives a shortcut the application identifier, so Windows attributes the app's
; toasts to it (and groups its windows under it on the taskbar).
; $0: shortcut path. Uses IShellLinkW, IPersistFile and IPropertyStore.
Function SetShortcutAppId
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r2'
  ${If} $2 = 0
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r3) i .r2'
    ${If} $2 = 0
      System::Call '$3->5(w r0, i 2) i .r2'
      System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r4) i .r2'
      ${If} $2 = 0
        ; PROPERTYKEY PKEY_AppUserModel_ID and a PROPVARIANT of type VT_LPWSTR (31).
        System::Call '*(g "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r5'
        System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, w "${APP_ID}", p 0) p .r6'
        System::Call '$4->6(p r5, p r6) i .r2'
        !ifdef TRACE_SHORTCUT
          !insertmacro TraceShortcut "SetValue" $2
        !endif
        System::Call '$4->7() i .r2'
        !ifdef TRACE_SHORTCUT
          !insertmacro TraceShortcut "Commit" $2
        !endif
        System::Call '$4->2()'
        System::Free $5
        System::Free $6
        System::Call '$3->6(p 0, i 1) i .r2'
        !ifdef TRACE_SHORTCUT
          !insertmacro TraceShortcut "Save" $2
        !endif
      ${EndIf}
      System::Call '$3->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

Section "Corvella" SecMain
  SetShellVarContext current
  !ifdef WEBVIEW2_BOOTSTRAPPER
    Call InstallWebView2
  !endif
  Call CloseRunningCopy
  SetOutPath "$INSTDIR"
  !insertmacro InstallFile "${APP_EXE_PATH}" "${APP_EXE}"
  !insertmacro InstallFile "${__FILEDIR__}\..\..\icons\icon.ico" "corvella.ico"
  !insertmacro InstallFile "${LOADER_DLL_PATH}" "WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; corvella: links open in the app. "%1" is the whole link, as one argument.
  WriteRegStr HKCU "${URL_KEY}" "" "URL:Corvella"
  WriteRegStr HKCU "${URL_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${URL_KEY}\DefaultIcon" "" '"$INSTDIR\${APP_EXE}",0'
  WriteRegStr HKCU "${URL_KEY}\shell\open\command" "" '"$INSTDIR\${APP_EXE}" "%1"'

  ; The identifier's name and icon for toasts (Windows 10 and later read this for
  ; unpackaged apps, beside the shortcut's property).
  WriteRegStr HKCU "Software\Classes\AppUserModelId\${APP_ID}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "Software\Classes\AppUserModelId\${APP_ID}" "IconUri" "$INSTDIR\corvella.ico"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0
  Push $0
  StrCpy $0 "$SMPROGRAMS\${PRODUCT}.lnk"
  Call SetShortcutAppId
  Pop $0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tarnwick"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; What Apps & Features shows, in KiB: the folder as installed.
  Push $0
  Push $1
  Push $2
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  Pop $2
  Pop $1
  Pop $0

  ${If} $Relaunch = 1
    Exec '"$INSTDIR\${APP_EXE}" $AppArgs'
  ${EndIf}
SectionEnd

Section "-un.Corvella"
  SetShellVarContext current
  Call un.CloseRunningCopy
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\${APP_EXE}"
  Delete "$INSTDIR\corvella.ico"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The link protocol only while it still points here: another installation may own it now.
  ReadRegStr $0 HKCU "${URL_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${APP_EXE}" "%1"'
    DeleteRegKey HKCU "${URL_KEY}"
  ${EndIf}
  ; The toast activator the program registered itself, likewise only while it is this copy.
  ReadRegStr $0 HKCU "${ACTIVATOR_KEY}\LocalServer32" ""
  ${If} $0 == '"$INSTDIR\${APP_EXE}"'
    DeleteRegKey HKCU "${ACTIVATOR_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Classes\AppUserModelId\${APP_ID}"
SectionEnd

; Off unless chosen (or /REMOVEDATA): the sign-in and the pages' storage (local app data) and
; the window state and settings (roaming app data).
Section /o "un.Your Corvella data (sign-in, settings)" SecUserData
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\${APP_ID}"
  RMDir /r "$APPDATA\${APP_ID}"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecUserData}
  ${EndIf}
FunctionEnd
