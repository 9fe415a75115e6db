/*
 * Delivery-address screen module: the plain C interface (C99; usable from
 * C++, and from any language that can call C functions).
 *
 * Text in and out is UTF-8; a NULL text argument counts as an empty text.
 * Every string and buffer that a function hands back is allocated by the
 * module and must be released with zeb_free, never with the host's own
 * free. No function lets an exception out.
 *
 * Data packets are the module's CBOR documents (docs/packet-format.md);
 * zeb_packet_to_json turns one into JSON for hosts without a CBOR reader.
 *
 * The screen and the connection run on one thread, decided by the first
 * call of zeb_open_screen, zeb_connect or zeb_query: the thread of the
 * process's QApplication, or, when the process has none, the calling
 * thread, on which the module creates one and keeps it for the life of the
 * process. Calls from any other thread, before or after, are refused with
 * an error text. zeb_packet_to_json, zeb_free and zeb_version may be called
 * from any thread.
 *
 * zeb_connect and zeb_query need no display: where none can be opened the
 * module's application is a windowless QCoreApplication, and zeb_open_screen
 * returns 1 with the reason instead of opening the screen.
 */
#ifndef ZEB00400_H
#define ZEB00400_H

#include <stddef.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(ZEB00400_BUILDING)
#    define ZEB00400_API __declspec(dllexport)
#  else
#    define ZEB00400_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ZEB00400_API __attribute__((visibility("default")))
#else
#  define ZEB00400_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes handed back by the module; data is NULL when size is 0. */
typedef struct zeb_buffer {
    unsigned char *data;
    size_t size;
} zeb_buffer;

/*
 * Runs the delivery-address screen once, modally.
 * location: a data packet with the consumer's CDPAIS, NMPAIS, SGESTADO,
 * CDMUNICIPIO and NMMUNICIPIO (getEndCons's packet will do), or NULL for
 * none.
 * Returns 0 when the screen ran: *result is "SAIR" or the order number,
 * *address the result packet ({NULL, 0} after "SAIR").
 * Returns 1 when it could not run: *error holds the reason.
 * Out pointers may be NULL when the caller does not want that value.
 */
ZEB00400_API int zeb_open_screen(const char *customer, const char *consumer, const char *consumer_name,
                                 const char *order, const unsigned char *location, size_t location_size,
                                 char **result, zeb_buffer *address, char **error);

/* Creates the data module and opens its connection. 0, or 1 with *error. */
ZEB00400_API int zeb_connect(char **error);

/*
 * Calls one of the six query functions by name (getPais, getEstado,
 * getMunicipio, getBairro, getEndCons, getInfCEP) with nargs text
 * arguments in its order. Returns 0 with *packet; 1 with the failure text
 * of the query in *failure; 2 for an unknown function, a wrong number of
 * arguments or a non-zero status, with the reason in *failure.
 */
ZEB00400_API int zeb_query(const char *function, const char *const *args, size_t nargs, zeb_buffer *packet,
                           char **failure);

/*
 * The query functions zeb_query calls, in a static table (never freed) of
 * *count entries followed by one whose name is NULL: each function's name
 * and the names of its nargs arguments, in the order zeb_query takes them.
 * count may be NULL. Any thread may call it, before any other call.
 */
typedef struct zeb_query_function {
    const char *name;
    size_t nargs;
    const char *const *args;
} zeb_query_function;

ZEB00400_API const zeb_query_function *zeb_query_functions(size_t *count);

/*
 * The packet as JSON, as zebquery prints it (docs/host-interface.md):
 * {"fields":[{"name":..,"type":..,"size":..,"required":..},...],"rows":[[..],...]}.
 * 0 with *json, or 1 with *error.
 */
ZEB00400_API int zeb_packet_to_json(const unsigned char *data, size_t size, char **json, char **error);

/*
 * Looks up a CEP as Enter on the screen's CEP field does, without opening
 * the screen: the database's CEP table, the answer caches (the local file;
 * the chain's table with [Zeb00400] CepSharedCache=1) and the web services
 * with their hedge, deadline and cool-downs. cep: 8 digits ("01311-000"
 * will do). The same thread rules as the other functions.
 * Returns 0 with *json, a UTF-8 JSON object:
 *   {"cep": "01311000", "found": true,
 *    "source": "table" | "cache" | "shared" | "stale" | the service's kind,
 *    "state": {"code": "SP", "name": "São Paulo"},
 *    "municipality": {"code": "5030", "name": "São Paulo"},
 *    "neighbourhood": {"code": "0000000002", "name": "Bela Vista"},
 *    "street": "Avenida Paulista", "range": "de 612 a 1510 - lado par",
 *    "status": "CEP encontrado"}
 * (a code is empty when the restaurant's tables have no such name; the
 * name is then the answer's; "found": false with empty places when the CEP
 * does not exist; "range" empty when the answer has none), or 1 with
 * *error: the reason (no CEP of 8 digits, "Serviço de CEP indisponível"
 * when nothing answered, "Serviço de CEP em pausa; tente de novo em N s"
 * when every service is pausing, another thread).
 */
ZEB00400_API int zeb_cep_lookup(const char *cep, char **json, char **error);

/* Releases a string or a buffer's data handed back by the module; NULL is ignored. */
ZEB00400_API void zeb_free(void *p);

/* The module's version, "major.minor.patch"; static text, not to be freed. */
ZEB00400_API const char *zeb_version(void);

/* The signatures, for hosts that resolve the functions at run time. */
typedef int (*zeb_open_screen_fn)(const char *, const char *, const char *, const char *, const unsigned char *,
                                  size_t, char **, zeb_buffer *, char **);
typedef int (*zeb_connect_fn)(char **);
typedef int (*zeb_query_fn)(const char *, const char *const *, size_t, zeb_buffer *, char **);
typedef int (*zeb_packet_to_json_fn)(const unsigned char *, size_t, char **, char **);
typedef int (*zeb_cep_lookup_fn)(const char *, char **, char **);
typedef void (*zeb_free_fn)(void *);
typedef const char *(*zeb_version_fn)(void);
typedef const zeb_query_function *(*zeb_query_functions_fn)(size_t *);

#ifdef __cplusplus
}
#endif

#endif /* ZEB00400_H */
