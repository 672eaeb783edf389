/* The file system's floor for the histogram files: creates, writes and
 * closes N files of B bytes in one new directory, on T threads, as
 * plainly as a program can (one openat/write/close per file, names in the
 * histogram files' pattern).  Prints the seconds taken.
 *   cc -O2 -pthread bench/file-floor.c -o file-floor && ./file-floor DIR T [N] [B]
 * Used by bench/histogram-files.R; never part of the package. */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int files = 64064, threads = 1, bytes = 100, dirfd_ = -1, failed = 0;
static char text[4096];

static void* work(void* arg) {
    char name[64];
    for (long i = (long)arg; i < files; i += threads) {
        snprintf(name, sizeof name, "hist_%ld_%ld.dat", i % 64, i / 64);
        int fd = openat(dirfd_, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || write(fd, text, (size_t)bytes) != bytes || close(fd) != 0) failed = 1;
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    threads = atoi(argv[2]);
    if (argc > 3) files = atoi(argv[3]);
    if (argc > 4) bytes = atoi(argv[4]);
    if (threads < 1 || threads > 64 || bytes < 0 || bytes > (int)sizeof text) return 2;
    memset(text, '1', sizeof text);
    if (mkdir(argv[1], 0777) != 0) return 1;
    dirfd_ = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (dirfd_ < 0) return 1;
    struct timespec a, b;
    pthread_t team[64];
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (long t = 0; t < threads; ++t) pthread_create(&team[t], NULL, work, (void*)t);
    for (int t = 0; t < threads; ++t) pthread_join(team[t], NULL);
    clock_gettime(CLOCK_MONOTONIC, &b);
    if (failed) return 1;
    printf("%.4f\n", (double)(b.tv_sec - a.tv_sec) + 1e-9 * (double)(b.tv_nsec - a.tv_nsec));
    return 0;
}
