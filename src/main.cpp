// The agent's entry point; everything happens in app::Main.
#include "app/main.hpp"

int main(int argc, char** argv) {
  return kavrolab::app::Main(argc, argv);
}
