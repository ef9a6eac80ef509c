/* Loaded into the program with LD_PRELOAD: holds it after it has taken its
 * data folder and right before it builds its application, that is before it
 * takes its name on the session bus, until the file named by
 * ORLAVINE_CHECK_HOLD_UNTIL exists. It first creates the file named by
 * ORLAVINE_CHECK_HOLD_REACHED, so the check knows the program is held there. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef void* (*application_new_fn)(const char*, int);

void* gtk_application_new(const char* id, int flags) {
  const char* reached = getenv("ORLAVINE_CHECK_HOLD_REACHED");
  const char* until = getenv("ORLAVINE_CHECK_HOLD_UNTIL");
  if (reached != NULL && until != NULL) {
    int fd = open(reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    const struct timespec step = {0, 10 * 1000 * 1000};
    while (access(until, F_OK) != 0) nanosleep(&step, NULL);
  }
  application_new_fn real = (application_new_fn)dlsym(RTLD_NEXT, "gtk_application_new");
  return real(id, flags);
}
