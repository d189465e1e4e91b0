/*
 * Builds getopt_long's short-option string and long-option array from one option table; both are
 * allocated here and freed by destroy.
 */
#include "getopt_adapter.h"

#include <stdlib.h>

#include "util/log.h"

char* vl_getopt_adapter_create_optstring(const struct vl_option* options, size_t count) {
    // At most three characters per row, plus the terminator.
    char* optstring = (char*) malloc(3 * count + 1);
    if (!optstring) {
        LOG_OOM();
        return nullptr;
    }
    char* p = optstring;
    for (size_t i = 0; i < count; ++i) {
        const struct vl_option* opt = &options[i];
        // Rows without a short letter add nothing; example: b with a required argument, c with an
        // optional one and v with none give "b:c::v".
        if (!opt->shortopt) continue;
        *p++ = opt->shortopt;
        if (opt->argdesc) {
            *p++ = ':';
            if (opt->optional_arg) *p++ = ':';
        }
    }
    *p = '\0';
    return optstring;
}

struct option* vl_getopt_adapter_create_longopts(const struct vl_option* options, size_t count) {
    struct option* longopts = (struct option*) calloc(count + 1, sizeof(*longopts));
    if (!longopts) {
        LOG_OOM();
        return nullptr;
    }
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        const struct vl_option* opt = &options[i];
        if (!opt->longopt) continue;
        // Entries are packed, skipping rows without a long name, so count plus one terminator is
        // the most ever needed.
        struct option* entry = &longopts[n++];
        entry->name = opt->longopt;
        entry->has_arg = !opt->argdesc        ? no_argument
                         : opt->optional_arg ? optional_argument
                                             : required_argument;
        entry->flag = nullptr;
        // getopt_long returns this value, so a long option with a short letter reaches the caller
        // as that letter; the others use longopt_id.
        entry->val = opt->shortopt ? opt->shortopt : opt->longopt_id;
    }
    // calloc left the terminating entry zeroed.
    return longopts;
}

bool vl_getopt_adapter_init(struct vl_getopt_adapter* adapter, const struct vl_option* options,
                            size_t count) {
    adapter->optstring = vl_getopt_adapter_create_optstring(options, count);
    if (!adapter->optstring) return false;
    adapter->longopts = vl_getopt_adapter_create_longopts(options, count);
    // Freeing the string here means a failed init leaves nothing allocated.
    if (!adapter->longopts) {
        free(adapter->optstring);
        adapter->optstring = nullptr;
        return false;
    }
    return true;
}

void vl_getopt_adapter_destroy(struct vl_getopt_adapter* adapter) {
    free(adapter->optstring);
    free(adapter->longopts);
    // Nulling both pointers makes a second destroy free only null pointers.
    adapter->optstring = nullptr;
    adapter->longopts = nullptr;
}
