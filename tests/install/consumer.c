/* A program built against the installed files, the same source as C (C89 and later) and as C++
 * (C++11 and later): it links libquentar.so.1, asks a query that holds no key, and checks that
 * the library bound the hardware library it finds in its private folder (no refusal: a library
 * with nothing bound reports one for every call). From C++17 on the header's tables are also
 * read at compile time. quentar_questions is left unused: a table the caller does not read
 * must cost it no warning. */
#include <quentar.h>

#include <stdio.h>
#include <string.h>

#if defined(__cplusplus) && __cplusplus >= 201703L
static_assert(QUENTAR_DISPATCH_KEY_COUNT > 0 && quentar_dispatch_keys[0][0] == 'I',
              "the dispatch keys are read at compile time");
#endif

int main(void) {
    uint32_t word = 0xA5A5A5A5u;
    char reason[256];
    int answer;
    unsigned refusals;
    answer = VORTIoControl(0, "no key here", 0, 0, 0, &word);
    refusals = QuentarTakeRefusals(reason, sizeof reason);
    printf("answer %d, word %u, %d keys from %s, refusals %u: %s\n", answer, (unsigned)word,
           QUENTAR_DISPATCH_KEY_COUNT, quentar_dispatch_keys[0], refusals, reason);
    return answer == 0 && word == 0 && QUENTAR_DISPATCH_KEY_COUNT > 0 &&
                   strcmp(quentar_dispatch_keys[0], "ITE_IT87") == 0 && refusals == 0
               ? 0
               : 1;
}
