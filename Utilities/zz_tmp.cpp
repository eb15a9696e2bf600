namespace ZM { int zm_placeholder() { return 0; } }
