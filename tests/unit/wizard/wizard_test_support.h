// Set-up shared by the wizard tests: the installer state of an interactive
// run with the shipped English catalogue, the dialog templates of this
// program, and the gradient function of the system.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace vt {

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The text of message `number` in the catalogue the tests use.
std::wstring Catalogue(int number);

// Runs `work` on a new thread while the calling thread goes on; Join waits
// for it, handling this thread's messages meanwhile. The driver side of a test whose window runs on the test's thread.
class DriverThread {
public:
    template <typename F>
    explicit DriverThread(F work) : work_(new Work<F>(work)) {
        thread_ = CreateThread(nullptr, 0, Run, work_, 0, nullptr);
    }
    ~DriverThread() { Join(); }
    void Join() {
        if (thread_ != nullptr) {
            // The driver may send to windows of this thread: keep them answering.
            while (MsgWaitForMultipleObjects(1, &thread_, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
                MSG message;
                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
            }
            CloseHandle(thread_);
            thread_ = nullptr;
            delete work_;
            work_ = nullptr;
        }
    }

private:
    struct WorkBase {
        virtual ~WorkBase() = default;
        virtual void Call() = 0;
    };
    template <typename F>
    struct Work : WorkBase {
        explicit Work(F f) : f(f) {}
        void Call() override { f(); }
        F f;
    };
    static DWORD WINAPI Run(void* work) {
        static_cast<WorkBase*>(work)->Call();
        return 0;
    }
    WorkBase* work_;
    HANDLE thread_;
};

}  // namespace vt
