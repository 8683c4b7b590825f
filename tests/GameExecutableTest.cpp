// GameExecutableTest.cpp -- the built game: a clear failure without a display, a clean start and quit with one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct GameRun {
    bool exited = false;  // ended by itself within the time allowed
    int status = -1;      // exit status when it did
    std::string errors;   // its standard error
    std::string output;   // its standard output
};

std::string ReadAndRemove(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    return text.str();
}

// Starts the game from the working directory (the repository root, where res is) without
// the named environment variables and with the added "NAME=value" ones; calls poke() about
// once a second while it runs; waits up to the given seconds for it to end, and kills it if
// it does not.
GameRun RunGame(const std::vector<std::string>& unset, int seconds, void (*poke)() = nullptr,
                const std::vector<std::string>& added = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool keep = true;
        for (const std::string& name : unset) keep = keep && entry.compare(0, name.size() + 1, name + "=") != 0;
        if (keep) env.push_back(entry);
    }
    env.push_back("ALSOFT_DRIVERS=null");
    env.insert(env.end(), added.begin(), added.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    char errorsPath[] = "/tmp/game-stderr-XXXXXX";
    const int errorsFd = mkstemp(errorsPath);
    char outputPath[] = "/tmp/game-stdout-XXXXXX";
    const int outputFd = mkstemp(outputPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errorsFd, 2);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    const std::string program = GAME_BINARY_DIR "/game";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    GameRun run;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(errorsFd);
    close(outputFd);
    if (spawned == 0) {
        int status = 0;
        bool reaped = false;
        for (int waited = 0; waited < seconds * 100 && !reaped; ++waited) {
            reaped = waitpid(child, &status, WNOHANG) == child;
            if (reaped) break;
            if (poke && waited % 100 == 99) poke();
            usleep(10000);
        }
        if (!reaped) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (WIFEXITED(status)) {
            run.exited = true;
            run.status = WEXITSTATUS(status);
        }
    }
    run.errors = ReadAndRemove(errorsPath);
    run.output = ReadAndRemove(outputPath);
    return run;
}

// A start-up that cannot draw ends at once with status 1, one line on stderr naming what is
// missing, and nothing on stdout (no terminal drawing by a fallback video driver).
TEST(GameExecutableTest, StartUpFailuresNameTheirCause) {
    struct Case {
        const char* name;
        std::vector<std::string> unset;
        std::vector<std::string> added;
        bool needsDisplay;
        const char* message;
    };
    const Case cases[] = {
        {"no DISPLAY", {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, {}, false,
         "game: cannot open a 1280x800 OpenGL window: no X display (DISPLAY is not set)\n"},
        {"no such display", {"DISPLAY", "SDL_VIDEODRIVER"}, {"DISPLAY=:999"}, false,
         "game: cannot open a 1280x800 OpenGL window: cannot open the X display \":999\"\n"},
        {"OpenGL 3.3", {"SDL_VIDEODRIVER"}, {"MESA_GL_VERSION_OVERRIDE=3.3"}, true,
         "game: cannot create the Direct3D device: OpenGL 4.5 is needed, the driver offers OpenGL 3.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsDisplay && !std::getenv("DISPLAY")) continue;
        const GameRun run = RunGame(c.unset, 20, nullptr, c.added);
        ASSERT_TRUE(run.exited) << run.errors;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors.rfind(c.message, 0), 0u) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(run.output, "");
    }
}

// Esc is held long enough for the 1 ms updates to sample it; pressed again until the game
// has its window and sees it.
void PressEscape() { std::system("xdotool mousemove 640 400 keydown Escape sleep 0.3 keyup Escape"); }

TEST(GameExecutableSerialTest, StartsAndQuitsOnEscape) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    const GameRun run = RunGame({}, 60, PressEscape);
    ASSERT_TRUE(run.exited) << run.errors;
    EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
