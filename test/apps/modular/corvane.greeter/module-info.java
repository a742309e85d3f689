module corvane.greeter {
    exports corvane.greeter;
}
