; A real NSIS installer that only records its command line, as UTF-16LE, to the
; file named by CORVELLA_RECORD: the updater's launch must reach an installer
; exactly as written. makensis -DOUTFILE=<setup.exe> recorder.nsi
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"

Section
  ReadEnvStr $1 CORVELLA_RECORD
  StrCmp $1 "" 0 +2
    Abort
  FileOpen $0 "$1.part" w
  FileWriteUTF16LE $0 $CMDLINE
  FileClose $0
  Delete "$1"
  Rename "$1.part" "$1"
SectionEnd
