/*
 * Loads the instrument's link library from a folder, trying the newest file name first. Each
 * export named in PELLION_LINK_EXPORTS is looked up into a TLinkEntries table whose unbound
 * entries stay stubs answering -27. BindLinkLibrary serializes binding of the process-wide
 * instance and keeps its library mapped. Free functions expose that instance's state, plus the
 * shared log category and stopwatch.
 */
#include "acquisition/core/instrument/KR_HwLib.h"

#include "acquisition/core/UInstrTypes.h"
#include "common/UCmnFileUtils.h"

#include <type_traits>

#include <mutex>

namespace pellion {

std::atomic<bool> LinkConnected{false};

namespace {

struct TExportRow {
    const char* Name;
    const char* Message;
    const char* Caption;
    std::int32_t Code;
};

} // namespace

std::int32_t TLinkLibraryBinding::Bind(const std::string& Folder, IMessageNotifier& Notifier) {
    if (FBound)
        return 1;
    // Entries are reset to stubs before a new attempt, so any export not found keeps answering
    // -27.
    FEntries = TLinkEntries();
    FIndex = -1;
    // Only an attempt on an unbound instance clears the flag; an already bound one returns 1
    // before reaching this.
    LinkConnected = false;
    if (!LoadFirst(Folder)) {
        Notifier.ShowMessage("No Library", "Error");
        FBound = false;
        return 0;
    }
    const std::int32_t result = LookUpExports(Notifier);
    // A bound instance returns 1 on later calls, so missing-export boxes appear only once.
    FBound = true;  // also with missing exports: their entries keep answering -27
    FEntries.SetDebugLevel(1);
    return result;
}

// The second library is the newer one and wins when both are there.
bool TLinkLibraryBinding::LoadFirst(const std::string& Folder) {
    const TStringArray& names = LinkLibraryFileNames();
    // FIndex is 1-based: with two names, index 2 is tried first and becomes FIndex when it loads.
    for (std::int32_t index = std::int32_t(names.size()); index >= 1; --index) {
        const std::string path = IncludeTrailingPathDelimiter(Folder) + names[std::size_t(index - 1)];
        if (FLibrary.load(path)) {
            FIndex = index;
            HwLibLog().InfoMsg("Link library loaded: {}", path);
            return true;
        }
        HwLibLog().InfoMsg("Link library not loaded: {}", FLibrary.error());
    }
    return false;
}

std::int32_t TLinkLibraryBinding::LookUpExports(IMessageNotifier& Notifier) {
    std::int32_t result = 1;
    auto lookUp = [&](auto& entry, const TExportRow& row) {
        using TEntry = std::remove_reference_t<decltype(entry)>;
        if (void* address = FLibrary.symbol(row.Name)) {
            entry = reinterpret_cast<TEntry>(address);
            return;
        }
        HwLibLog().Error("Link library {} lacks {}", FLibrary.path(), row.Name);
        Notifier.ShowMessage(row.Message, row.Caption);
        // Later misses overwrite earlier codes: with DeviceStatus (-3) and SetOwner (-4) both
        // missing, the result is -4. Optional exports (code 0) only show their box.
        if (row.Code != 0)
            result = row.Code;
    };
#define PELLION_LINK_LOOKUP(Name, Message, Caption, Code) lookUp(FEntries.Name, {#Name, Message, Caption, Code});
    PELLION_LINK_EXPORTS(PELLION_LINK_LOOKUP)
#undef PELLION_LINK_LOOKUP
    return result;
}

TLinkLibraryBinding& LinkLibraryBinding() {
    static TLinkLibraryBinding binding;
    return binding;
}

std::int32_t BindLinkLibrary() {
    static std::mutex bindLock;  // binding twice at once would show every box twice
    std::lock_guard<std::mutex> guard(bindLock);
    TLinkLibraryBinding& binding = LinkLibraryBinding();
    const std::int32_t result = binding.Bind(ProgramLibraryFolder(), ProgramMessageNotifier());
    // Runs after a failed bind too.
    binding.KeepLoaded();
    return result;
}

bool LinkLibraryBound() { return LinkLibraryBinding().Bound(); }

std::int32_t LinkLibraryIndex() { return LinkLibraryBinding().Index(); }

const TLinkEntries& LinkEntries() { return LinkLibraryBinding().Entries(); }

const TCmnLogFiler& HwLibLog() {
    static const TCmnLogFiler log("HwLib", 0x00804000);
    return log;
}

THighPerformanceStopWatch& HwLibStopWatch() {
    static THighPerformanceStopWatch watch;
    return watch;
}

} // namespace pellion
