/*
 * Holds one text behind its own mutex, so that a reader on another thread gets a whole message,
 * never a half-written one.
 */
#include "platform/waiting.h"

#include <pthread.h>

#include <cstdio>

namespace platform::waiting {

namespace {

pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
char gText[4096 + 64];  // a path, and a few words about it

}  // namespace

void On(const char* text) {
    pthread_mutex_lock(&gLock);
    std::snprintf(gText, sizeof gText, "%s", text);
    pthread_mutex_unlock(&gLock);
}

void OnNothing() { On(""); }

int Copy(char* text, unsigned size) {
    pthread_mutex_lock(&gLock);
    // Read under the same lock as the copy, so the answer and the text agree.
    const int waiting = gText[0] != '\0';
    if (text && size > 0) std::snprintf(text, size, "%s", gText);
    pthread_mutex_unlock(&gLock);
    return waiting;
}

}  // namespace platform::waiting
