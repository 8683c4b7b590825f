// GameExecutableTest.cpp -- the built game: a clear failure without a display, a clean start and quit with one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
};

// Starts the game from the working directory (the repository root, where res is) without
// the named environment variables; calls poke() about once a second while it runs; waits up
// to the given seconds for it to end, and kills it if it does not.
GameRun RunGame(const std::vector<std::string>& unset, int seconds, void (*poke)() = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool keep = true;
        for (const std::string& name : unset) keep = keep && entry.compare(0, name.size() + 1, name + "=") != 0;
        if (keep) env.push_back(entry);
    }
    env.push_back("ALSOFT_DRIVERS=null");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    char errorsPath[] = "/tmp/game-stderr-XXXXXX";
    const int errorsFd = mkstemp(errorsPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errorsFd, 2);
    // Without X, SDL may fall back to drawing on the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string program = GAME_BINARY_DIR "/game";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    GameRun run;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(errorsFd);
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
    std::ifstream in(errorsPath);
    std::stringstream text;
    text << in.rdbuf();
    run.errors = text.str();
    unlink(errorsPath);
    return run;
}

TEST(GameExecutableTest, WithoutADisplayItSaysSoAndFails) {
    const GameRun run = RunGame({"DISPLAY", "WAYLAND_DISPLAY"}, 20);
    ASSERT_TRUE(run.exited) << run.errors;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("game: cannot open a 1280x800 OpenGL window: "), std::string::npos) << run.errors;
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
