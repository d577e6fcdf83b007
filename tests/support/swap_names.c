/* A hostile user's side of a race: swaps two names of one folder with
 * renameat2(RENAME_EXCHANGE) as fast as it can, so that one name is by
 * turns a regular file and a link, until it is killed or a number of
 * seconds have passed.
 *
 *   swap_names FOLDER NAME OTHER SECONDS
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: swap_names FOLDER NAME OTHER SECONDS\n");
        return 2;
    }
    int folder = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        perror(argv[1]);
        return 1;
    }
    time_t until = time(NULL) + atoi(argv[4]);
    unsigned long swaps = 0;
    while (time(NULL) < until) {
        for (int i = 0; i < 4096; ++i) {
            if (renameat2(folder, argv[2], folder, argv[3], RENAME_EXCHANGE) != 0) {
                perror("renameat2");
                return 1;
            }
            ++swaps;
        }
    }
    printf("%lu\n", swaps);
    return 0;
}
