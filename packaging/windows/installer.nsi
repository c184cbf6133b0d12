; Corvella per-user installer (NSIS 3, makensis). Built by scripts/package-windows.sh:
;   makensis -DVERSION=1.2.0 -DAPP_EXE_PATH=<exe marked NSS> -DOUTFILE=<setup.exe> installer.nsi
;
; Command line (besides NSIS's own /S and /D=):
;   /P               passive: no questions, progress only, closes by itself
;   /R               run the app when the installation is done
;   /UPDATE          this run replaces an installed copy (the updater passes it)
;   /ARGS a b ...    everything after /ARGS is handed to the app when it is run
;                    (/R), exactly as written: the updater quotes each argument
;                    the way Windows splits command lines.
; The updater runs "/P /R /UPDATE /ARGS ..." (passive) or "/S /R /UPDATE /ARGS ...".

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
!define APP_EXE "corvella-desktop.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; Per-user: the user's local programs folder, no elevation.
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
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
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive = 1
    Abort
  ${EndIf}
FunctionEnd

; A relaunch never starts a second copy of an app that is still closing: the
; updater ends the old process right after starting us, so the file may be busy
; for a moment. Try for up to ten seconds.
!macro InstallBusyFile SOURCE TARGET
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
    ${If} $9 >= 40
      SetOverwrite on
      File "/oname=${TARGET}" "${SOURCE}"
      ${Break}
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
  SetOutPath "$INSTDIR"
  !insertmacro InstallBusyFile "${APP_EXE_PATH}" "${APP_EXE}"
  File "/oname=corvella.ico" "${__FILEDIR__}\..\..\icons\icon.ico"
  !insertmacro InstallBusyFile "${LOADER_DLL_PATH}" "WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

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

  ${If} $Relaunch = 1
    Exec '"$INSTDIR\${APP_EXE}" $AppArgs'
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\${APP_EXE}"
  Delete "$INSTDIR\corvella.ico"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Classes\AppUserModelId\${APP_ID}"
SectionEnd
