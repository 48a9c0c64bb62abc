// Appending to a string in a loop, as scripts build their text: s = s & x and put x after s,
// at N and 4N appends, beside the same loop written so that each append copies the string
// (s = "" & s & x). Linear work grows fourfold from N to 4N, copying work sixteenfold. Prints
// the times, each form's growth and whether the appends in place are linear (growth at most 8, half
// of copying's: the fresh pages and the copies of a doubling string add to the linear work).
//
//   script_append_bench [N]   (N appends of 80 characters; 50000 by default, and 4N of them
//                              make nearly the longest string a script may make)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "lingo/script_runner.h"

namespace {

const std::string kPiece = "\"" + std::string(80, 'x') + "\"";

std::string loop(const std::string& body, int count) {
    return "s = \"\"\nrepeat with i = 1 to " + std::to_string(count) + "\n  " + body +
           "\nend repeat\nput length(s)\n";
}

// Best of three runs, in seconds; negative when the script failed or made the wrong length.
double timed(host::Host& host, const std::string& body, int count) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        std::ostringstream out, err;
        lingo::ScriptRunner runner(host, out, err);
        const std::string script = loop(body, count);
        const auto start = std::chrono::steady_clock::now();
        const int status = runner.run(script);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status != 0 || out.str() != std::to_string(80L * count) + "\n") return -1;
        best = std::min(best, seconds);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;
    host::Host host;
    struct Form {
        const char* name;
        std::string body;
        int count;  // the copying form runs at a twentieth of N: it is quadratic
    };
    const std::vector<Form> forms = {
        {"s = s & x", "s = s & " + kPiece, n},
        {"put x after s", "put " + kPiece + " after s", n},
        {"s = \"\" & s & x (copies)", "s = \"\" & s & " + kPiece, std::max(1, n / 20)}};
    bool linear = true;
    std::printf("%-28s %10s %10s %8s\n", "form", "N", "time N", "4N / N");
    for (const Form& form : forms) {
        const double once = timed(host, form.body, form.count);
        const double fourfold = timed(host, form.body, 4 * form.count);
        if (once < 0 || fourfold < 0) {
            std::printf("%-28s failed\n", form.name);
            return 1;
        }
        const double growth = fourfold / once;
        std::printf("%-28s %10d %9.3fs %8.2f\n", form.name, form.count, once, growth);
        if (form.count == n && growth > 8) linear = false;
    }
    std::printf("appends in place linear (growth <= 8 from N to 4N): %s\n",
                linear ? "met" : "not met");
    return 0;
}
