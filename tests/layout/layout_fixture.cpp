// Programs that break one rule of the layout check each, to show that it catches them. They are
// linked, never run.
namespace {
char State[STATE_BYTES];
}

extern "C" [[noreturn]] void _start() {
  // Reached through a volatile pointer, so that the state is neither folded away nor collected.
  char* volatile state = State;
  state[STATE_BYTES - 1] = 1;
  for (;;) {
  }
}
