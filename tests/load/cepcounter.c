/*
 * One counter of the chain-scale CEP load test: a host process that makes
 * its lookups through zeb_cep_lookup, as a host's customer registration
 * would, with its own host folder (ZEB_HOST_DIR).
 *
 *   cepcounter START_MS SEED LOOKUPS PAUSE_MIN_MS PAUSE_MAX_MS CEPFILE
 *
 * START_MS: the chain's start, milliseconds since 1970; SEED: this
 * counter's draw; CEPFILE: one CEP a line, the first five the busy ones.
 * Each lookup draws a busy CEP two times in five, else any CEP of the file,
 * then pauses. One line a lookup on stdout:
 *   LOOKUP AT_MS ELAPSED_MS RC CEP SOURCE-OR-REASON
 * AT_MS counted from START_MS. Exit 0, or 1 for bad arguments.
 */
#include <zeb00400/zeb00400.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_CEPS 1000
#define BUSY 5

static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void pause_ms(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

/* The value of "source" in the answer's JSON. */
static void source_of(const char *json, char *out, size_t size)
{
    const char *p = strstr(json, "\"source\":\"");
    size_t n = 0;
    if (p) {
        p += strlen("\"source\":\"");
        while (p[n] && p[n] != '"' && n + 1 < size)
            ++n;
        memcpy(out, p, n);
    }
    out[n] = '\0';
    if (n == 0)
        snprintf(out, size, "?");
}

int main(int argc, char **argv)
{
    static char ceps[MAX_CEPS][16];
    int count = 0;
    if (argc != 7) {
        fprintf(stderr, "usage: cepcounter START_MS SEED LOOKUPS PAUSE_MIN_MS PAUSE_MAX_MS CEPFILE\n");
        return 1;
    }
    const long long start = atoll(argv[1]);
    srand((unsigned)atoi(argv[2]));
    const int lookups = atoi(argv[3]);
    const int pauseMin = atoi(argv[4]), pauseMax = atoi(argv[5]);
    FILE *f = fopen(argv[6], "r");
    if (!f) {
        perror(argv[6]);
        return 1;
    }
    while (count < MAX_CEPS && fscanf(f, "%15s", ceps[count]) == 1)
        ++count;
    fclose(f);
    if (count <= BUSY || pauseMax < pauseMin) {
        fprintf(stderr, "cepcounter: too few CEPs or a bad pause\n");
        return 1;
    }

    for (int i = 0; i < lookups; ++i) {
        const char *cep = rand() % 5 < 2 ? ceps[rand() % BUSY] : ceps[rand() % count];
        char *json = NULL, *error = NULL;
        const long long before = now_ms();
        const int rc = zeb_cep_lookup(cep, &json, &error);
        const long long after = now_ms();
        char source[64];
        if (rc == 0)
            source_of(json, source, sizeof source);
        else
            snprintf(source, sizeof source, "%s", error ? error : "?");
        /* Every answer of the load's services names the state and the street. */
        const int whole = rc != 0 || !strstr(json, "\"found\":true")
                          || (!strstr(json, "\"state\":{\"code\":\"\"") && !strstr(json, "\"street\":\"\""));
        printf("LOOKUP %lld %lld %d %s %d %s\n", before - start, after - before, rc, cep, whole, source);
        fflush(stdout);
        zeb_free(json);
        zeb_free(error);
        pause_ms(pauseMin + (pauseMax > pauseMin ? rand() % (pauseMax - pauseMin + 1) : 0));
    }
    return 0;
}
