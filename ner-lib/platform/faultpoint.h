// Named points inside multi-step changes on disk (a key made and its folder synced, a key
// renamed out of sight and then emptied, a unit file removed and its folder synced), at which a
// test can look at the order of the steps, act between two of them as a concurrent caller
// would, or end the process there as a crash would. In a program no hook is set and a point
// costs one atomic load.
//
// Threads: the hook is read atomically at each point and called on the thread that reaches the
// point; set it while no other thread passes a point, or make the hook safe for them.
#pragma once

// Called with the point's name, a fixed text such as "registry: key folder made".
using NerFaultPointHook = void (*)(const char* point);

// Sets the hook for every point of the process; null removes it.
void NerSetFaultPointHookForTesting(NerFaultPointHook hook);

// Reports that the calling code has reached the named point.
void NerFaultPoint(const char* point);
