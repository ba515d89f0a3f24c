// Descriptors 0, 1 and 2 are always open in udfrun: one that was closed when
// it started is opened on /dev/null, so that no descriptor of udfrun's own
// (a worker's socket, the shared area, the input) takes its number, where a
// read of standard input or a message on standard error would reach it.
#pragma once

namespace udfrun {

// Call first in main(), before anything opens a descriptor.
void claimStandardDescriptors();

// Whether descriptor 0, 1 or 2 was closed when udfrun started (also in a
// udfrun that ran itself again).
bool standardDescriptorWasClosed(int fd);

}  // namespace udfrun
