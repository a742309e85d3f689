module demo.app {
    exports demo.app;
}
