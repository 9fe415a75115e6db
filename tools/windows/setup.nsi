; The Windows setup program: dist/windows into the folder the technician
; chooses (the POS host's own folder as a rule), with an uninstaller.
; tools/windows/make-setup.sh passes DIST, VERSION, PUBLISHER, OUTFILE and
; FILES (the generated lists of what is installed and removed).
;   setup.exe [/S] [/D=C:\POS]        /S: silent; /D= last, unquoted
; The host's own files are never written over nor removed: zebhost.ini
; (written only where none exists), PARAMETROSQEL.CDS, Dados\ and zeb00400.log.

; A 64-bit setup for a 64-bit module: it runs where the module runs, and
; sees Program Files and the registry as 64-bit programs do.
Target amd64-unicode
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZEB00400"

Name "ZEB00400 ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\ZEB00400"
; An upgrade goes where the version before went.
InstallDirRegKey HKLM "${KEY}" "InstallLocation"
RequestExecutionLevel admin
!ifndef COMPRESSOR
  !define COMPRESSOR "/SOLID lzma"
!endif
SetCompressor ${COMPRESSOR}
ManifestDPIAware true

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1046 "ProductName" "ZEB00400"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalação do ZEB00400 ${VERSION}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Este programa instala o módulo de endereço de entrega ZEB00400 ${VERSION}, com as bibliotecas, o Qt, as fontes, o programa de demonstração e as ferramentas.$\r$\n$\r$\nEscolha a pasta do sistema do ponto de venda, onde fica o programa dele. Numa atualização, zebhost.ini, PARAMETROSQEL.CDS, a pasta Dados e zeb00400.log ficam como estão.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Os arquivos do ZEB00400 serão removidos desta pasta. zebhost.ini, PARAMETROSQEL.CDS, a pasta Dados e zeb00400.log ficam."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

Section "ZEB00400" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; An older version's program files go first (its uninstaller keeps the
  ; host's files), so none of them lingers beside the new ones.
  ${If} ${FileExists} "$INSTDIR\uninstall-zeb00400.exe"
    DetailPrint "Removendo a versão anterior"
    ExecWait '"$INSTDIR\uninstall-zeb00400.exe" /S _?=$INSTDIR'
    Delete "$INSTDIR\uninstall-zeb00400.exe"
  ${EndIf}

  !include "${FILES}.install.nsh"

  ; The settings with every key commented out, only where none exists.
  SetOutPath "$INSTDIR"
  SetOverwrite off
  File "${DIST}/zebhost.ini"
  SetOverwrite on
  CreateDirectory "$INSTDIR\Dados\Cadastros"
  CreateDirectory "$INSTDIR\Dados\Cache"

  WriteUninstaller "$INSTDIR\uninstall-zeb00400.exe"
  WriteRegStr HKLM "${KEY}" "DisplayName" "ZEB00400 (módulo de endereço de entrega)"
  WriteRegStr HKLM "${KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${KEY}" "UninstallString" '"$INSTDIR\uninstall-zeb00400.exe"'
  WriteRegStr HKLM "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall-zeb00400.exe" /S'
  WriteRegDWORD HKLM "${KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${KEY}" "EstimatedSize" $0
SectionEnd

; What the setup installed goes, file by file, and its folders once empty:
; the host folder is the POS host's own and keeps everything else in it.
Section "Uninstall"
  !include "${FILES}.uninstall.nsh"
  Delete "$INSTDIR\uninstall-zeb00400.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${KEY}"
SectionEnd
