/* A C program built against the installed package: it links libquentar.so, asks a query that
 * holds no key, and checks that the library found the hardware library installed beside it
 * (no refusal: a library with nothing bound reports one for every call). */
#include <quentar.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    uint32_t word = 0xA5A5A5A5u;
    const int answer = VORTIoControl(0, "no key here", 0, 0, 0, &word);
    char reason[256];
    const unsigned refusals = QuentarTakeRefusals(reason, sizeof reason);
    printf("answer %d, word %u, %d keys from %s, refusals %u: %s\n", answer, (unsigned)word,
           QUENTAR_DISPATCH_KEY_COUNT, quentar_dispatch_keys[0], refusals, reason);
    return answer == 0 && word == 0 && QUENTAR_DISPATCH_KEY_COUNT > 0 &&
                   strcmp(quentar_dispatch_keys[0], "ITE_IT87") == 0 && refusals == 0
               ? 0
               : 1;
}
