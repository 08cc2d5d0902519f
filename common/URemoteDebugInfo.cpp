#include "common/UCmnThreads.h"

#include "common/ULogFiler.h"
#include "platform/AnsiCodePage.h"
#include "rtl/UCmnTypes.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellion {

namespace {

constexpr std::size_t SectionBytes = std::size_t(RemoteDebugInfoWords) * 2;
constexpr std::uint16_t CmdIdle = 0, CmdRequest = 1, CmdAnswerReady = 2, CmdTestCrash = 99;
constexpr std::int64_t WriterPollMs = 1000;

// The mapped section; word 0 is the only word both sides write, so it is accessed atomically.
// The section is made by us alone (exclusive create, mode 0600). One that is already there is
// taken only when it is ours alone: a stale one of an earlier run of ours. Anything else may
// be another user's trap to read our traces, and is refused (TryCreate gives null).
class TDebugInfoSection {
public:
    static std::unique_ptr<TDebugInfoSection> TryCreate() {
        // Made first, so that nothing below can throw while a descriptor is open.
        std::unique_ptr<TDebugInfoSection> section(new TDebugInfoSection(RemoteDebugInfoSharedName()));
        const char* name = section->FName.c_str();
        bool created = true;
        int fd = ::shm_open(name, O_CREAT | O_EXCL | O_RDWR, 0600);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::shm_open(name, O_RDWR, 0);
            if (fd < 0 || !IsOursAlone(fd)) {
                if (fd >= 0)
                    ::close(fd);
                GlobalLogger().Error("Remote debug information is off: the shared memory \"" + section->FName +
                                     "\" is there already and is not ours alone");
                return nullptr;
            }
        }
        if (fd < 0)
            throw Exception("Could not create shared mem");
        // umask may have taken bits off a fresh section; a section of ours is never wider than 0600.
        const bool sized = !created || (::fchmod(fd, 0600) == 0 && ::ftruncate(fd, SectionBytes) == 0);
        void* p = sized ? ::mmap(nullptr, SectionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        ::close(fd);
        if (p == MAP_FAILED) {
            if (created)
                ::shm_unlink(name);
            throw Exception("Could not create shared mem");
        }
        section->FWords = static_cast<std::uint16_t*>(p);
        section->SetCommand(CmdIdle);
        return section;
    }
    ~TDebugInfoSection() {
        if (!FWords)
            return;
        ::munmap(FWords, SectionBytes);
        ::shm_unlink(FName.c_str());
    }
    TDebugInfoSection(const TDebugInfoSection&) = delete;
    TDebugInfoSection& operator=(const TDebugInfoSection&) = delete;

    std::uint16_t Command() const { return std::atomic_ref<std::uint16_t>(FWords[0]).load(); }
    void SetCommand(std::uint16_t Value) { std::atomic_ref<std::uint16_t>(FWords[0]).store(Value); }

    void WriteAnswer(const std::u16string& Text) {
        const std::size_t n = std::min<std::size_t>(Text.size(), RemoteDebugInfoWords - 1);
        std::copy_n(Text.begin(), n, FWords + 1);
        std::fill(FWords + 1 + n, FWords + RemoteDebugInfoWords, 0);
        SetCommand(CmdAnswerReady);
    }

private:
    explicit TDebugInfoSection(std::string Name) : FName(std::move(Name)) {}

    static bool IsOursAlone(int Fd) {
        struct stat st {};
        return ::fstat(Fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 && st.st_size == off_t(SectionBytes);
    }

    std::string FName;
    std::uint16_t* FWords = nullptr;
};

class TRemoteDebugInfoWriter : public TNamedThread {
public:
    explicit TRemoteDebugInfoWriter(TDebugInfoSection& Section) : TNamedThread("DebugInfoWriter"), FSection(Section) {}
    ~TRemoteDebugInfoWriter() override { Shutdown(); }

protected:
    void Execute() override {
        while (!Terminated()) {
            try {
                if (FSection.Command() == CmdRequest)
                    FSection.WriteAnswer(Utf8ToUtf16(GetNamedThreadsStackTraces(true, true)));
                if (FSection.Command() == CmdTestCrash)
                    throw ERangeError();
            } catch (const std::exception&) {
                // The test request lets the exception end the thread, to exercise the crash
                // report for threads; anything else is swallowed.
                if (FSection.Command() == CmdTestCrash) {
                    FSection.SetCommand(CmdIdle);
                    throw;
                }
            }
            CurrentClock().sleepFor(WriterPollMs, StopToken());
        }
    }

private:
    TDebugInfoSection& FSection;
};

struct TRemoteDebugInfo {
    std::mutex Lock;
    std::unique_ptr<TDebugInfoSection> Section;
    std::unique_ptr<TRemoteDebugInfoWriter> Writer;
};

TRemoteDebugInfo& RemoteInfo() {
    static TRemoteDebugInfo info;
    return info;
}

} // namespace

std::string RemoteDebugInfoSharedName() {
    return std::string("/") + RemoteDebugInfoName + "-" + std::to_string(::getuid());
}

void StartRemoteDebugInfo(bool StartWriter) {
    TRemoteDebugInfo& info = RemoteInfo();
    std::lock_guard<std::mutex> guard(info.Lock);
    if (!info.Section)
        info.Section = TDebugInfoSection::TryCreate();
    if (info.Section && StartWriter && !info.Writer) {
        info.Writer = std::make_unique<TRemoteDebugInfoWriter>(*info.Section);
        info.Writer->Start();
    }
}

void StopRemoteDebugInfo() {
    TRemoteDebugInfo& info = RemoteInfo();
    std::lock_guard<std::mutex> guard(info.Lock);
    if (info.Writer) {
        info.Writer->Terminate();
        info.Writer->WaitFor(2000);
        info.Writer.reset();  // joins: the writer stops at its next check at the latest
    }
    info.Section.reset();
}

} // namespace pellion
