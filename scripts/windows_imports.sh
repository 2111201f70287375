#!/usr/bin/env bash
# The DLLs each Windows program imports, from its import table (objdump -p): only the system's
# known DLLs, which it maps from the system folder whatever folder the program is started from,
# and comctl32, which the programs' manifests bind to the system's side-by-side copy. A DLL
# outside the list would be looked for beside the program first, before any of its code runs;
# such a DLL is loaded at run time from the system folder instead. Exits 1 on any other import.
#   scripts/windows_imports.sh PROGRAM.exe...
set -euo pipefail
objdump="$(command -v x86_64-w64-mingw32-objdump || command -v objdump)"
# The known DLLs of current Windows (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\
# KnownDLLs) that a program of ours may use, plus ntdll and kernelbase, which every process has.
# SetupAPI is a known DLL, but the DLLs it loads in turn are looked for beside the program
# first: it is loaded at run time from the system folder, never imported.
known="advapi32 clbcatq combase comdlg32 gdi32 gdiplus imagehlp imm32 kernel32 kernelbase msctf
msvcrt normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost shcore shell32 shlwapi user32
wldap32 ws2_32"
manifest_bound="comctl32"
status=0
for program in "$@"; do
    imports="$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')"
    if [ -z "$imports" ]; then
        echo "imports: FAILED: no import table read from $program" >&2
        status=1
        continue
    fi
    others=()
    for dll in $imports; do
        name="${dll%.dll}"
        if ! grep -qw -- "$name" <<< "$known $manifest_bound"; then
            others+=("$dll")
        fi
    done
    if [ "${#others[@]}" -ne 0 ]; then
        echo "imports: FAILED: $(basename "$program") imports ${others[*]}, which the system" \
            "would look for beside the program first" >&2
        status=1
    else
        echo "  ok    $(basename "$program") imports only known DLLs: $(tr '\n' ' ' <<< "$imports")"
    fi
done
exit "$status"
