// Transcript assembly: the per-channel results of one transcription become one
// time-ordered transcript with the user's word corrections applied, and the
// remote speakers are named after the Teams roster.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/corrections.h"
#include "session/participants.h"
#include "session/session_manager.h"

namespace orlavine::transcribe {

// Joins the channels' segments in the given order, printing every failed
// channel ("[transcribe] {:#}"), sorts them by start (stably) and corrects
// their text with the corrections file. Fails, with the last channel error
// unchanged, only when no channel produced a segment and one failed.
Result<std::vector<session::Segment>> merge_channel_results(std::vector<session::ChannelResult> results);
// The same with the corrections given.
Result<std::vector<session::Segment>> merge_channel_results(std::vector<session::ChannelResult> results,
                                                   const session::Corrections& corrections);

// Replaces every whole-word occurrence of each key, whatever its case, by its
// replacement written in the case of what it replaces, key by key in key order,
// each on the previous result. Keys blank after trimming are skipped.
std::string apply_corrections(std::string_view text, const session::Corrections& corrections);

// Gives every segment of the "outros" channel the name of the participant
// whose speaking spans (widened by 0.5 s on each side) overlap it most, using
// the meeting's stored participants. Never fails.
void attribute_other_speakers(std::string_view id, std::vector<session::Segment>& segments);
// The same with the participants given.
void attribute_other_speakers(const session::Participants& participants, std::vector<session::Segment>& segments);

// What a re-transcription keeps of the earlier transcript: the segments of
// each missing piece's channel that lie, even in part, in its stretch, once
// each, as they were (hand edits included) and in their order. A piece that
// keeps any is marked `kept_earlier_text`.
std::vector<session::Segment> keep_earlier_text(const std::vector<session::Segment>& earlier,
                                                std::vector<session::FailedPiece>& pieces);

}  // namespace orlavine::transcribe
