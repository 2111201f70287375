#pragma once

// Where the programs take DLLs from: the system folder only. A DLL lying beside a program (the
// download folder a release archive was unpacked in) would otherwise run with the user's rights.
// What a program imports is resolved before any of its code runs, so the programs import only
// DLLs that the system maps from its own list of known DLLs, and load any other at run time
// through LoadSystemLibrary.

#include <windows.h>

namespace platform::win {

/// From now on every load of this process, and the loads of the DLLs it loads, searches the
/// system folder only. The first call of each program.
inline void RestrictDllSearch() {
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

/// A system DLL from the system folder, whatever the search order; its dependencies too.
inline HMODULE LoadSystemLibrary(const wchar_t* name) {
    return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

/// GetProcAddress gives every entry point one type; through void (*)() it takes its own.
template <class Fn>
Fn EntryPoint(FARPROC proc) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

/// A 1 ms timer resolution for the rest of the process (the system drops it at exit): the
/// worker's 1 ms pause and the serial link's 3 ms read rely on it. Without winmm.dll the
/// sleeps are only coarser.
inline void RaiseTimerResolution() {
    const HMODULE winmm = LoadSystemLibrary(L"winmm.dll");
    if (winmm == nullptr) {
        return;
    }
    using BeginPeriodFn = UINT(WINAPI*)(UINT);
    if (const auto begin = EntryPoint<BeginPeriodFn>(::GetProcAddress(winmm, "timeBeginPeriod"))) {
        begin(1);
    }
}

}  // namespace platform::win
