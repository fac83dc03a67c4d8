// The file actions of one posix_spawn call, released when they go out of scope.
#pragma once

#include <spawn.h>
#include <unistd.h>

namespace tovik::platform {

class SpawnFileActions {
public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

    // Starts `path` as posix_spawn does, with these actions followed by the
    // closing of every descriptor above the standard streams: a child
    // inherits nothing else of this run (a connection to the store, a lock, a
    // working file), whether or not it was opened close-on-exec. 0 or the
    // system's error number.
    int spawn(pid_t* pid, const char* path, const posix_spawnattr_t* attributes, char* const argv[],
              char* const envp[]) {
        if (int err = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1); err != 0) return err;
        return ::posix_spawn(pid, path, &actions_, attributes, argv, envp);
    }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace tovik::platform
