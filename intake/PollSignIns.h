#pragma once

#include "intake/PollerConfig.h"

namespace signwall {

class AvatarFetcher;
class SignInSource;
class StopSignal;

// The body of the poller thread. Pass after pass it reads every sign-in of the event from
// `source`, downloads each avatar with `fetcher` and writes it as the staged file
// "qdtmp/<picture name>.jpg", pausing after every row and every pass. It returns when the picture
// list is gone (seen at the top of a pass), or when the application ends or the stop is requested
// (seen after each pause, and the stop also during a download or a query). No failure leaves it:
// a failed read ends the pass, a failed download writes what it kept, a full disk stages what
// fitted, any other failed write skips the row.
// With the setting RefetchAvatars=no, a row whose picture name already got a whole avatar in this
// run is skipped without a download or a pause.
void PollSignIns(const PollerConfig& config, const StopSignal& stop, SignInSource& source,
                 AvatarFetcher& fetcher);

} // namespace signwall
