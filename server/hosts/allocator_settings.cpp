// The settings that jemalloc reads at the program's first allocation, when
// the build links it (cmake/CvTargets.cmake). A background thread returns
// pages freed for more than the decay time (10 s) to the system, so a
// server that was busy and is now idle gives its memory back without a
// request having to come by first.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true";
}
