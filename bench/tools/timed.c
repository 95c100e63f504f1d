/* Runs a command and writes its wall seconds, CPU seconds (user and system, its waited-for
 * children included) and peak resident kilobytes as one line "WALL CPU KB" to OUT, each to the
 * microsecond; the command's output goes to LOG. Exits with the command's status (128 + the
 * signal that ended it). /usr/bin/time rounds every figure to 10 ms, a fifth of a 10,000-file
 * no-op. Written in C and small on purpose: the peak a child reports includes what its process
 * held before the exec, so a timer in a larger runtime would raise every peak it measures.
 *
 *     timed OUT LOG COMMAND...
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: timed OUT LOG COMMAND...\n");
        return 2;
    }
    int log = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) {
        fprintf(stderr, "timed: %s: %s\n", argv[2], strerror(errno));
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "timed: fork: %s\n", strerror(errno));
        return 2;
    }
    if (pid == 0) {
        dup2(log, 1);
        dup2(log, 2);
        execvp(argv[3], argv + 3);
        fprintf(stderr, "timed: cannot start %s: %s\n", argv[3], strerror(errno));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            fprintf(stderr, "timed: wait: %s\n", strerror(errno));
            return 2;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double wall = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    FILE* out = fopen(argv[1], "w");
    if (out == NULL || fprintf(out, "%.6f %.6f %ld\n", wall, cpu, usage.ru_maxrss) < 0 || fclose(out) != 0) {
        fprintf(stderr, "timed: %s: %s\n", argv[1], strerror(errno));
        return 2;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
