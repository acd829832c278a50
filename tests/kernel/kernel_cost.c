/* The kernel's own cost of the two accesses the Linux hardware library makes, measured inside
 * a machine of the real-kernel stage: a 4-byte pread of a PCI function's sysfs `config` file
 * (what VOHW_PciCfg_Read costs below the library) and a 1-byte pread of the port device (what
 * a port access costs below it), both named by the machine's check: the guest's own, never the
 * host's. Each is timed over batches of many reads with clock_gettime; the
 * median batch gives the cost of one read.
 *
 *     kernel_cost CONFIG_FILE OFFSET PORT_DEVICE PORT
 *
 * Statically linked, so that it needs nothing in the machine but the kernel. Only reads: the
 * port should be one whose read changes nothing (a Super I/O data port with no chip in
 * configuration mode, which reads 0xFF). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kBatches = 9, kReadsPerBatch = 2000 };

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int Ascending(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Nanoseconds a read, the median over the batches; negative when a read fails. */
static double TimeReads(int fd, size_t width, off_t offset) {
    double perRead[kBatches];
    unsigned char bytes[4];
    for (int batch = 0; batch < kBatches; ++batch) {
        const double start = Now();
        for (int i = 0; i < kReadsPerBatch; ++i)
            if (pread(fd, bytes, width, offset) != (ssize_t)width) return -1;
        perRead[batch] = (Now() - start) / kReadsPerBatch;
    }
    qsort(perRead, kBatches, sizeof perRead[0], Ascending);
    return perRead[kBatches / 2];
}

static int Measure(const char* what, const char* path, size_t width, off_t offset) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    const double ns = fd < 0 ? -1 : TimeReads(fd, width, offset);
    if (ns < 0) {
        fprintf(stderr, "kernel_cost: %s at 0x%lx: %m\n", path, (long)offset);
        return 1;
    }
    close(fd);
    printf("%s: %.0f ns a read (%zu byte%s at 0x%lX of %s; median of %d batches of %d reads)\n",
           what, ns, width, width == 1 ? "" : "s", (long)offset, path, kBatches, kReadsPerBatch);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: kernel_cost CONFIG_FILE OFFSET PORT_DEVICE PORT\n");
        return 2;
    }
    const off_t offset = (off_t)strtol(argv[2], NULL, 0);
    const off_t port = (off_t)strtol(argv[4], NULL, 0);
    char portRead[256];
    snprintf(portRead, sizeof portRead, "%s read", argv[3]);
    int failed = Measure("sysfs configuration read", argv[1], 4, offset);
    failed |= Measure(portRead, argv[3], 1, port);
    return failed;
}
