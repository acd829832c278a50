// What the running query waits on, for a host that shows a long wait as it happens (POSIX
// build). Written by the query's thread, read by any other, under a lock of its own: the query
// lock is held for the whole query.
#pragma once

namespace platform::waiting {

void On(const char* text);  // "waiting for the port lock (...)", "SMBus host at 0xE600 busy"
void OnNothing();

// 1 and the text, cut to `size` bytes with its NUL; 0 and "" when the query waits on nothing.
int Copy(char* text, unsigned size);

}  // namespace platform::waiting
