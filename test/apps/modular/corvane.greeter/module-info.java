module corvane.greeter {
    // Only looked up reflectively (see Greeter), so no class file refers to it.
    requires java.logging;
    exports corvane.greeter;
}
