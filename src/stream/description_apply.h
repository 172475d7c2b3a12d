// What a parsed session description changes outside the parser: the session mode, the time
// ranges of both pipelines, the recording's duration, the stream's media records, the stream
// descriptors with new SRTP receive sessions, the ready flags, the picture orientation and the
// H.264 parameter sets of VideoRender; and Publish media, which writes the codec data into the
// statistics record and reports it as Established.
//
// Thread: the network thread, between a successful parse and reception. VideoRender's
// presentation thread may still run a playback window meanwhile; the fields it reads are atomics.
#pragma once

#include "stream/session_description.h"

namespace quorix::stream {

class PullStream;

// Applies `description` (a successful parse) to `stream` and its pipelines. SRTP sessions are
// made only while `sdk_initialized`; a media whose session cannot be made stays not ready.
void ApplyDescription(const SessionDescription& description, bool sdk_initialized,
                      PullStream& stream);

// Fills has-audio / has-video, the codec texts, channels and sample rate from the stream's media
// records into the statistics record, reports Established and marks the session established.
void PublishMedia(PullStream& stream);

}  // namespace quorix::stream
