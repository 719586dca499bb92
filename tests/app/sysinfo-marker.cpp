// A stand-in system-information program for the About window's tests: it records that it ran, and
// under which name it was started, in $HOME/sysinfo-started, then ends.

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || argc < 1)
        return 1;
    const std::string marker = std::string(home) + "/sysinfo-started";
    const std::string partial = marker + ".part";
    // Written aside and renamed, so a test never reads half a marker.
    FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr)
        return 1;
    std::fputs(argv[0], out);
    std::fclose(out);
    return std::rename(partial.c_str(), marker.c_str()) == 0 ? 0 : 1;
}
