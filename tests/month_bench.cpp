// A month of reminders at a quarter of an hour, on the test double's virtual clock: how long
// it takes, and whether the heap grows between the first day and the last.
#include <malloc.h>

#include <chrono>
#include <cstdio>

#include "app/Brimlet.h"
#include "platform/fake/fake_backend.h"
#include "tests/registry_fixture.h"

int main() {
    auto store = MakeRegistryFixture();
    store->put("Software\\QuorwickSoftware\\BL", "Delay", Dword(1));
    store->put("Software\\QuorwickSoftware\\BL", "Sound", Dword(0));
    constexpr int64_t kDay = 24 * 60 * 60 * 1000;
    size_t heapAfterDay1 = 0, heapAfterDay30 = 0;
    const auto start = std::chrono::steady_clock::now();
    FakeBackend::PrepareNext({[&] {
        for (int day = 1; day <= 30; ++day) {
            Fake().advance(kDay);
            if (day == 1) heapAfterDay1 = mallinfo2().uordblks;
        }
        heapAfterDay30 = mallinfo2().uordblks;
    }});
    Brimlet();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The fake keeps a log of window events (two per reminder); that, and nothing else, should grow.
    const size_t logEntries = Fake().log().size();
    std::printf("30 days, %zu window events, %.2f s of real time (%.1f us per reminder)\n", logEntries, seconds,
                seconds * 1e6 / (30 * 24 * 4));
    std::printf("heap in use after day 1: %zu bytes, after day 30: %zu bytes\n", heapAfterDay1, heapAfterDay30);
    return 0;
}
