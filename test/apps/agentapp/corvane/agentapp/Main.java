package corvane.agentapp;

/** Tells whether the agent ran before it. */
public final class Main {
    private Main() {
    }

    public static void main(String[] args) {
        System.out.println("main: agent " + System.getProperty("corvane.agent", "did not run")
                + ", args=" + String.join("|", args));
    }
}
