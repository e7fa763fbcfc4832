namespace Kavro { namespace Volmex {
const char* VolmexVersionText() { return "1.3.31.52159"; }
} }
