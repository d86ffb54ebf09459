#pragma once

// Keys typed while the input method's daemon hangs go on past it.
//
// ibus's GTK module, which the shell has answer each key at once (see
// `make_backend`), asks its daemon about each key event on the main loop,
// before any window has the key, and waits for the answer: a second at
// most, as the shell bounds it (`IBUS_TIMEOUT`). Given up on, the key goes
// on as typed, marked as one the daemon did not take, and the module's
// filter in the view hands it on as such. A daemon that hangs (stopped,
// wedged) so holds the loop a second for each key event, and the keys
// typed meanwhile queue up behind it, each to wait its second in turn: a
// word typed at a person's pace takes half a minute to arrive, every
// window still meanwhile.
//
// Once a key's wait ran out unanswered, the daemon counts as hung: the key
// events typed from then on go on at once with the module's own mark, past
// it, as the module itself would have sent them a second later each: the
// same text, in the same order. The shell asks the daemon once, on the
// module's own connection, whether it answers; the key events stay off its
// path until that answer comes, whenever the daemon runs again, and the
// next key after it asks the daemon once more, so a daemon that answers
// again has every key again. No key is marked while no wait ran out, so a
// daemon that answers is never passed by. Without the module's connection
// to ask on, only the keys typed while a key waited go past it.

#include <gtk/gtk.h>

namespace shell::gtk {

// The mark ibus's module puts on a key event its daemon did not take, for
// its filter to hand on as typed (`IBUS_IGNORED_MASK` in ibus's public
// types); the toolkit itself keeps that bit of a key's state unused.
inline constexpr guint kInputMethodIgnoredMask = 1u << 25;

// From the toolkit's start on, for the life of the process: the toolkit's
// events go through the shell's hand first (the toolkit has one event
// handler). `wait_ms` is the module's bound on each key's wait. Main
// thread, once.
void pass_keys_typed_while_the_input_method_hangs(guint wait_ms);

}  // namespace shell::gtk
