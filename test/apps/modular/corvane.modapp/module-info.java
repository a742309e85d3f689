module corvane.modapp {
    requires corvane.greeter;
}
