#include "common/UCmnThreads.h"

#include "platform/AnsiCodePage.h"
#include "rtl/UCmnTypes.h"

#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace pellion {

namespace {

constexpr std::size_t SectionBytes = std::size_t(RemoteDebugInfoWords) * 2;
constexpr std::uint16_t CmdIdle = 0, CmdRequest = 1, CmdAnswerReady = 2, CmdTestCrash = 99;
constexpr std::int64_t WriterPollMs = 1000;

// The mapped section; word 0 is the only word both sides write, so it is accessed atomically.
class TDebugInfoSection {
public:
    TDebugInfoSection() : FName(RemoteDebugInfoSharedName()) {
        int fd = ::shm_open(FName.c_str(), O_CREAT | O_RDWR, 0600);
        if (fd < 0)
            throw Exception("Could not create shared mem");
        void* p = ::ftruncate(fd, SectionBytes) == 0
                      ? ::mmap(nullptr, SectionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
        ::close(fd);
        if (p == MAP_FAILED) {
            ::shm_unlink(FName.c_str());
            throw Exception("Could not create shared mem");
        }
        FWords = static_cast<std::uint16_t*>(p);
        SetCommand(CmdIdle);
    }
    ~TDebugInfoSection() {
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
        info.Section = std::make_unique<TDebugInfoSection>();
    if (StartWriter && !info.Writer) {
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
