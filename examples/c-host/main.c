/*
 * Example host in C: calls the delivery-address module through its plain C
 * interface.
 *
 *   c-host query FUNCTION [ARG...]              prints the packet as JSON
 *   c-host screen CUSTOMER CONSUMER ORDER [NAME]
 *       opens the screen for that consumer and prints the result text and
 *       the address packet as JSON ("null" after SAIR)
 *   c-host cep CEP
 *       looks the CEP up as the screen's CEP field does and prints the
 *       answer as JSON
 *
 * Exit codes: 0 done, 1 usage, 2 failure (reason on stderr).
 */
#include <zeb00400/zeb00400.h>

#include <stdio.h>
#include <string.h>

static int fail(const char *what, char *text)
{
    fprintf(stderr, "c-host: %s: %s\n", what, text ? text : "(no text)");
    zeb_free(text);
    return 2;
}

/* Prints a packet as JSON; 0 when done. */
static int print_packet(const zeb_buffer *packet)
{
    char *json = NULL;
    char *error = NULL;
    if (zeb_packet_to_json(packet->data, packet->size, &json, &error) != 0)
        return fail("packet", error);
    fputs(json, stdout);
    zeb_free(json);
    return 0;
}

static int run_query(const char *function, const char *const *args, size_t nargs)
{
    zeb_buffer packet = {NULL, 0};
    char *failure = NULL;
    char *error = NULL;
    int rc;
    if (zeb_connect(&error) != 0)
        return fail("connect", error);
    if (zeb_query(function, args, nargs, &packet, &failure) != 0)
        return fail(function, failure);
    rc = print_packet(&packet);
    zeb_free(packet.data);
    return rc;
}

static int run_screen(const char *customer, const char *consumer, const char *order, const char *name)
{
    const char *args[2];
    zeb_buffer location = {NULL, 0};
    zeb_buffer address = {NULL, 0};
    char *result = NULL;
    char *error = NULL;
    int rc = 0;

    /* The consumer's registered address carries the location the screen pre-fills. */
    if (zeb_connect(&error) != 0)
        return fail("connect", error);
    args[0] = customer;
    args[1] = consumer;
    if (zeb_query("getEndCons", args, 2, &location, &error) != 0)
        return fail("getEndCons", error);

    if (zeb_open_screen(customer, consumer, name, order, location.data, location.size, &result, &address,
                        &error) != 0) {
        zeb_free(location.data);
        return fail("screen", error);
    }
    printf("result: %s\n", result);
    if (address.size == 0) {
        printf("address: null\n");
    } else {
        printf("address: ");
        rc = print_packet(&address);
    }
    zeb_free(result);
    zeb_free(address.data);
    zeb_free(location.data);
    return rc;
}

static int run_cep(const char *cep)
{
    char *json = NULL;
    char *error = NULL;
    if (zeb_cep_lookup(cep, &json, &error) != 0)
        return fail("cep", error);
    printf("%s\n", json);
    zeb_free(json);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "query") == 0)
        return run_query(argv[2], (const char *const *)(argv + 3), (size_t)(argc - 3));
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "screen") == 0)
        return run_screen(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "Consumidor");
    if (argc == 3 && strcmp(argv[1], "cep") == 0)
        return run_cep(argv[2]);
    fprintf(stderr,
            "usage: c-host query FUNCTION [ARG...]\n"
            "       c-host screen CUSTOMER CONSUMER ORDER [NAME]\n"
            "       c-host cep CEP\n"
            "module %s\n",
            zeb_version());
    return 1;
}
