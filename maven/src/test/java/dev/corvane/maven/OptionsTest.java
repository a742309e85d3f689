package dev.corvane.maven;

import static org.junit.Assert.assertEquals;

import java.util.List;
import org.junit.Test;

/** An option that may be on by default: unset leaves the command's default, false turns it off. */
public class OptionsTest {
    private static List<String> toggled(Boolean set) {
        Options o = new Options();
        o.toggle("--lock-options", set);
        return o.arguments();
    }

    @Test
    public void toggleGivesTheOptionItsNegationOrNothing() {
        assertEquals(List.of(), toggled(null));
        assertEquals(List.of("--lock-options"), toggled(true));
        assertEquals(List.of("--no-lock-options"), toggled(false));
    }
}
