/* What the examples need besides the library: a count of captured buffers that the capture
   callback raises and the main program waits for. Callable from C and C++. */
#ifndef AUDCAP_EXAMPLE_SUPPORT_H
#define AUDCAP_EXAMPLE_SUPPORT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Called by a capture callback for each buffer it receives. */
void ExampleCountBuffer(void);
/* Waits until nBuffers have been counted or nTimeoutMs have passed; 1 when they were. */
int ExampleWaitBuffers(unsigned nBuffers, unsigned nTimeoutMs);
unsigned ExampleBufferCount(void);

#ifdef __cplusplus
}
#endif

#endif
