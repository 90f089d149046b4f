// The command's memory allocator settings. The host builds pages of many
// megabytes on several workers at once; jemalloc reuses those buffers
// without the page faults and returns to the system that the C library's
// allocator pays per request, and gives memory back once a load has passed
// (bench/host/README.md has the figures).
#ifndef QUILLMARK_NO_JEMALLOC
extern "C" {
// Read by jemalloc when it starts. Pages unused for two seconds go back to
// the system, purged by a background thread, so an idle host shrinks too;
// by default they stay ten seconds and are purged only while allocating.
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true,dirty_decay_ms:2000,muzzy_decay_ms:0";
}
#endif
