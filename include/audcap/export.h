/* Symbol export and calling-convention macros shared by the public headers. */
#ifndef AUDCAP_EXPORT_H
#define AUDCAP_EXPORT_H

/* On ELF the library is built with hidden visibility and exports only what is marked here;
   on Windows the module definition file decides the exports. */
#if defined(_WIN32)
#define AUDCAP_EXPORT
#else
#define AUDCAP_EXPORT __attribute__((visibility("default")))
#endif

/* The exports' calling conventions: standard Windows convention for Aud3*, Aud5*,
   Cmn5CreateInstance, the interface methods and their callbacks; C convention for the legacy
   functions and their callback. They expand to nothing where the platform has one convention. */
#if defined(_WIN32) && defined(__i386__)
#define AUDCAP_STDCALL __stdcall
#define AUDCAP_CDECL __cdecl
#else
#define AUDCAP_STDCALL
#define AUDCAP_CDECL
#endif

#endif
