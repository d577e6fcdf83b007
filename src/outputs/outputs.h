// The run's outputs besides the text listing: the ZIP, JSON, HTML and feed
// files, opened right after the listing, told of every section and entry
// as writers of the walk's events, and published after it.
#pragma once

#include <string>

namespace lumbra {

// True when /zip, /json=, /html= or /feed= is in effect.
bool outputs_wanted();
// Ends the run when an output lacks a word it needs ("Option word
// '/feed=' needs '/url='").
void check_output_words();
// The ZIP's path for the run's destination.
std::string zip_path();
class walk_writer;

// Opens every output in effect; gives the writer of the walk's events for
// those that hear them (null for the ZIP alone, which hears the listing's
// bytes). One that cannot be opened ends the run ("Could not open ZIP ...").
walk_writer* open_outputs();
// After the walk: writes what is left of every output and has the host
// start storing each, in the order ZIP, JSON, HTML, feed; then
// finish_outputs() waits until each is on disk and closes it, publishing
// none. One that fails ends the run with "Could not write ... file '%s'",
// and then none of the run's files is published.
void complete_outputs();
void finish_outputs();
// After finish_outputs() and the listing's publication: publishes the ZIP,
// the JSON, the HTML file and the feed in that order. One that fails ends
// the run with "Could not write ... file '%s'"; those published before it
// stay.
void publish_outputs();
// Publishes nothing of what is still open (a run that failed).
void discard_outputs();

}  // namespace lumbra
