# respeval, the command-line tool: every option, its three output formats,
# its errors and exit codes, and its plots.
use strict;
use warnings;

use Test::More;
use File::Basename qw(dirname);
use File::Spec;
use File::Temp qw(tempdir);
use IPC::Open3 qw(open3);
use JSON::PP ();
use Symbol qw(gensym);

my $script = File::Spec->rel2abs(File::Spec->catfile(dirname(__FILE__), File::Spec->updir, 'bin', 'respeval'));
my $dir = tempdir(CLEANUP => 1);
my $data = File::Spec->rel2abs(File::Spec->catdir(dirname(__FILE__), File::Spec->updir, File::Spec->updir, "tests", "data"));
my $PI = 4 * atan2(1, 1);
my $DEG = 180 / $PI;

# Run perl with the module this test sees and the arguments given; its
# exit code, and stdout and stderr apart.
sub run_perl {
    my (@args) = @_;
    my $err_file = File::Spec->catfile($dir, 'stderr');
    open(my $err, '+>', $err_file) or die "$err_file: $!";
    my $pid = open3(my $in, my $out, '>&' . fileno($err),
                    $^X, (map { "-I$_" } grep { !ref } @INC), @args);
    close $in;
    my $stdout = do { local $/; <$out> } // '';
    waitpid($pid, 0);
    my $rc = $? >> 8;
    seek($err, 0, 0);
    my $stderr = do { local $/; <$err> } // '';
    close $err;
    return { rc => $rc, out => $stdout, err => $stderr };
}

# Run respeval so, with the environment of a leading hash.
sub run {
    my (@args) = @_;
    my %env = ref $args[0] eq 'HASH' ? %{ shift @args } : ();
    local @ENV{ keys %env } = values %env;
    return { %{ run_perl($script, @args) }, args => "@args" };
}

sub fixture {
    my ($name, $json) = @_;
    my $path = File::Spec->catfile($dir, $name);
    open(my $fh, '>', $path) or die "$path: $!";
    print {$fh} $json;
    close $fh;
    return $path;
}

# One-pole low-pass, corner 1 Hz, unit gain at 0 Hz: |H| = 1/sqrt(1 + f^2), phase -atan(f).
my $lowpass = fixture('lowpass.json', <<'EOF');
{"format": "response/1", "stages": [
 {"type": "PAZ", "sequence": 1, "description": "low-pass", "author": "test", "input_units": "m/s",
  "output_units": "V", "normalization": 6.283185307179586, "frequency": 0,
  "poles": [[-6.283185307179586, 0]], "zeros": []}]}
EOF
# The low-pass, then a two-tap average at 100 Hz decimating by 2: the output
# Nyquist frequency is 25 Hz, and the average is cos(pi f / 100) with phase 0.
my $chain = fixture('chain.json', <<'EOF');
{"format": "response/1", "stages": [
 {"type": "PAZ", "sequence": 1, "description": "low-pass", "normalization": 6.283185307179586,
  "frequency": 0, "poles": [[-6.283185307179586, 0]], "zeros": []},
 {"type": "FIR", "sequence": 2, "description": "average", "samplerate": 100.0, "decimation_factor": 2,
  "decimation_offset": 1, "midpoint": 0.5, "numerator": [0.5, 0.5], "denominator": []}]}
EOF
my $table = fixture('table.json', <<'EOF');
{"format": "response/1", "stages": [
 {"type": "FAP", "sequence": 1, "frequencies": [0.5, 1, 2, 20], "amplitudes": [1, 2, 2, 1],
  "phases": [0, -10, -20, -40]}]}
EOF
my $poly = fixture('poly.json', <<'EOF');
{"format": "response/1", "stages": [
 {"type": "PAZ", "sequence": 1, "normalization": 1, "frequency": 1, "poles": [], "zeros": []},
 {"type": "POLYNOMIAL", "sequence": 2, "coefficients": [0.0, 2.5]}]}
EOF
my $empty = fixture('empty.json', qq({"format": "response/1", "stages": []}\n));
# Poles out of canonical order: -2, -1+1i, -1-1i must become -1-1i, -1+1i, -2.
my $unsorted = fixture('unsorted.json', <<'EOF');
{"format": "response/1", "stages": [
 {"type": "PAZ", "sequence": 1, "normalization": 1, "frequency": 1,
  "poles": [[-2, 0], [-1, 1], [-1, -1]], "zeros": [[3, 0], [0, 0]]}]}
EOF

sub parse_table {
    my ($text) = @_;
    my @lines = split /\n/, $text;
    my $head = shift @lines;
    return [split ' ', $head], [map { [split ' '] } @lines];
}

sub parse_csv {    # numeric CSV only: no quoted fields
    my ($text) = @_;
    my @lines = split /\n/, $text;
    my $head = shift @lines;
    return [split /,/, $head], [map { [split /,/] } @lines];
}

sub close_to {
    my ($got, $want, $rel) = @_;
    return abs($got - $want) <= $rel * (abs($want) > 1e-300 ? abs($want) : 1);
}

# ------------------------------------------------------------- default frequencies

for my $case (
    # fixture, first, last: 0.001 Hz or a table's lowest, to the FIR output's Nyquist, 100 Hz or a table's highest
    [$lowpass, 0.001, 100],
    [$chain,   0.001, 25],
    [$table,   0.5,   20],
    [$empty,   0.001, 100],
) {
    my ($file, $lo, $hi) = @$case;
    my $r = run('--format', 'csv', $file);
    is($r->{rc}, 0, "defaults on $file") or diag($r->{err});
    my (undef, $rows) = parse_csv($r->{out});
    is(scalar @$rows, 200, "200 frequencies by default for $file");
    is($rows->[0][0], $lo, "default lowest frequency of $file");
    is($rows->[-1][0], $hi, "default highest frequency of $file");
    my @ratio = map { $rows->[$_][0] / $rows->[$_ - 1][0] } 1 .. $#$rows;
    ok(!(grep { !close_to($_, $ratio[0], 1e-9) } @ratio), "log spacing for $file");
}

# ------------------------------------------------------------- values, all three formats

{
    my @args = ('--fmin', 0.01, '--fmax', 20, '--count', 7, $chain);
    my $t = run(@args);
    my $c = run('--format', 'csv', @args);
    my $j = run('--format', 'json', @args);
    for ($t, $c, $j) {
        is($_->{rc}, 0, "exit 0: $_->{args}");
        is($_->{err}, '', "nothing on stderr (no warnings): $_->{args}");
    }
    my ($th, $trows) = parse_table($t->{out});
    my ($ch, $crows) = parse_csv($c->{out});
    is_deeply($th, ['frequency_Hz', 'amplitude', 'phase_deg'], 'table header');
    is_deeply($ch, ['frequency_hz', 'amplitude', 'phase_deg'], 'CSV header');
    my $d = JSON::PP->new->decode($j->{out});
    is($d->{file}, $chain, 'JSON names the file');
    is(scalar @{ $d->{curves} }, 1, 'one curve for the whole response');
    ok(!defined $d->{curves}[0]{stage}, 'the whole response has no stage number');
    is(scalar @$trows, 7, 'table rows');
    is(scalar @$crows, 7, 'CSV rows');
    for my $i (0 .. 6) {
        my ($f, $a, $p) = @{ $crows->[$i] };
        my $w = 2 * $PI * $f;
        my $want_a = 1 / sqrt(1 + $f * $f) * cos($w * 0.01 / 2);
        my $want_p = -atan2($f, 1) * $DEG;
        ok(close_to($a, $want_a, 1e-12) && abs($p - $want_p) < 1e-9, "closed form at $f Hz")
            or diag("amplitude $a want $want_a, phase $p want $want_p");
        # The table rounds to 7 digits (phase to 4 decimals); CSV and JSON carry the same doubles.
        my ($tf, $ta, $tp) = @{ $trows->[$i] };
        ok(close_to($tf, $f, 1e-6) && close_to($ta, $a, 1e-6) && abs($tp - $p) <= 5e-5,
           "table row $i matches CSV") or diag("table @{ $trows->[$i] } CSV @{ $crows->[$i] }");
        ok($d->{frequency_hz}[$i] == $f && $d->{curves}[0]{amplitude}[$i] == $a
           && $d->{curves}[0]{phase_deg}[$i] == $p, "JSON row $i equals CSV exactly")
            or diag("JSON $d->{frequency_hz}[$i] $d->{curves}[0]{amplitude}[$i] $d->{curves}[0]{phase_deg}[$i]"
                    . " CSV $f $a $p");
    }
    is($crows->[0][0], 0.01, 'lowest frequency exactly as given');
    is($crows->[-1][0], 20, 'highest frequency exactly as given');
}

# ------------------------------------------------------------- spacing and count

{
    my $r = run('--format', 'csv', '--linear', '--fmin', 0, '--fmax', 10, '--count', 11, $lowpass);
    is($r->{rc}, 0, '--linear from 0 Hz') or diag($r->{err});
    my (undef, $rows) = parse_csv($r->{out});
    is_deeply([map { $_->[0] } @$rows], [0 .. 10], '--linear spaces frequencies evenly');
    is($rows->[0][1], 1, 'the low-pass has unit amplitude at 0 Hz');

    $r = run('--format', 'csv', '--count', 1, '--fmin', 3, $lowpass);
    my (undef, $one) = parse_csv($r->{out});
    is(scalar @$one, 1, '--count 1 gives one row');
    is($one->[0][0], 3, '--count 1 evaluates at --fmin');

    $r = run('--format', 'csv', '--fmax', 0.01, '--count', 3, $lowpass);
    my (undef, $three) = parse_csv($r->{out});
    ok($three->[0][0] == 0.001 && close_to($three->[1][0], sqrt(1e-5), 1e-12) && $three->[2][0] == 0.01,
       '--fmax alone keeps the default --fmin') or diag(join ' ', map { $_->[0] } @$three);
}

# ------------------------------------------------------------- stages

{
    my @range = ('--fmin', 0.1, '--fmax', 10, '--count', 5);
    my $whole = run('--format', 'csv', @range, $chain);
    my $st = run('--format', 'csv', @range, '--stage', 1, '--stage', 2, $chain);
    is($st->{rc}, 0, 'two stages') or diag($st->{err});
    my ($h, $rows) = parse_csv($st->{out});
    is_deeply($h, [qw(frequency_hz amplitude_1 phase_deg_1 amplitude_2 phase_deg_2)], 'columns per stage');
    my (undef, $wrows) = parse_csv($whole->{out});
    for my $i (0 .. $#$rows) {
        my ($f, $a1, $p1, $a2, $p2) = @{ $rows->[$i] };
        ok(close_to($a1 * $a2, $wrows->[$i][1], 1e-12) && abs($p1 + $p2 - $wrows->[$i][2]) < 1e-9,
           "stages multiply to the whole response at $f Hz");
        ok(close_to($a2, cos($PI * $f / 100), 1e-12), "the FIR stage alone at $f Hz");
    }
    my $j = JSON::PP->new->decode(run('--format', 'json', @range, '--stage', 2, $chain)->{out});
    is($j->{curves}[0]{stage}, 2, 'JSON names the stage');
    is($j->{curves}[0]{type}, 'FIR', 'JSON names the stage type');

    my $t = run(@range, '--stage', 2, '--stage', 1, $chain);
    my ($th) = parse_table($t->{out});
    is_deeply($th, [qw(frequency_Hz amplitude_2 phase_deg_2 amplitude_1 phase_deg_1)], 'stages in the order asked');

    my $poly_stage = run('--format', 'csv', '--count', 2, '--stage', 1, $poly);
    is($poly_stage->{rc}, 0, 'a stage of a response that as a whole cannot be evaluated');

    # A range of stages: the product of their values, the same bits in every format.
    require Response::Inventory;
    my $r = Response::get_response_from_file($chain);
    my ($g1, $g2) = $r->groups;
    my (undef, $frows) = parse_csv($whole->{out});
    my @f = map { $_->[0] + 0 } @$frows;    # the frequencies respeval evaluates at, exactly
    my $same = sub { my ($x, $y) = @_; @$x == @$y && !grep { $x->[$_] != $y->[$_] } 0 .. $#$x };
    for my $case (
        # --stages, the library's values, the curve's stage
        ['1-2', [Response::Inventory::evaluate_response($r, \@f)], '1-2'],
        ['2', [Response::Inventory::evaluate_group($g2, \@f)], '2-2'],
        ['0-1', [Response::Inventory::evaluate_group($g1, \@f)], '0-1'],
    ) {
        my ($range, $want, $stage) = @$case;
        my $c = run('--format', 'csv', @range, '--stages', $range, $chain);
        is($c->{rc}, 0, "--stages $range") or diag($c->{err});
        my ($ch, $crows) = parse_csv($c->{out});
        is_deeply($ch, [qw(frequency_hz amplitude phase_deg)], "--stages $range: one curve");
        ok($same->([map { $_->[1] } @$crows], $want->[0]), "--stages $range: the amplitudes, exactly");
        ok($same->([map { $_->[2] } @$crows], $want->[1]), "--stages $range: the phases, exactly");
        my $js = JSON::PP->new->decode(run('--format', 'json', @range, '--stages', $range, $chain)->{out});
        is_deeply([@{ $js->{curves}[0] }{qw(stage type)}], [$stage, 'stages'], "--stages $range: JSON names them");
        ok($same->($js->{curves}[0]{amplitude}, $want->[0]), "--stages $range: JSON amplitudes");
    }
    my $none = run(@range, '--stages', '5-7', $chain);
    is($none->{rc}, 1, '--stages of no stage exits 1');
    like($none->{err}, qr/has no stage from 5 to 7 \(its stages: 1 2\)/, 'naming the stages');

    # Real and imaginary parts, in every format: the library's, exactly.
    for my $case (
        [[], [Response::Inventory::complex_response($r, \@f)]],
        [['--stage', 2], [Response::Inventory::complex_group($g2, \@f)]],
        [['--stages', '1-2'], [Response::Inventory::complex_stages($r, 1, 2, \@f)]],
        [['--units', 'vel'], [Response::Inventory::evaluate($lowpass, \@f, units => 'vel', complex => 1)], $lowpass],
    ) {
        my ($args, $want, $file) = @$case;
        $file //= $chain;
        my $c = run('--format', 'csv', '--complex', @range, @$args, $file);
        is($c->{rc}, 0, "--complex @$args") or diag($c->{err});
        my ($ch, $crows) = parse_csv($c->{out});
        is_deeply($ch, [qw(frequency_hz real imag)], "--complex @$args: CSV columns");
        ok($same->([map { $_->[1] } @$crows], $want->[0]) && $same->([map { $_->[2] } @$crows], $want->[1]),
           "--complex @$args: CSV values, exactly") or diag($c->{out});
        my $js = JSON::PP->new->decode(run('--format', 'json', '--complex', @range, @$args, $file)->{out});
        ok($same->($js->{curves}[0]{real}, $want->[0]) && $same->($js->{curves}[0]{imag}, $want->[1]),
           "--complex @$args: JSON values, exactly");
        my $t = run('--complex', @range, @$args, $file)->{out};
        like($t, qr/\A# response in V per m\/s\n/, '--complex --units: the units first') if grep { $_ eq '--units' } @$args;
        my ($th, $trows) = parse_table($t =~ s/\A#.*\n//r);
        is_deeply($th, [qw(frequency_Hz real imag)], "--complex @$args: table columns");
        ok(close_to($trows->[2][1], $want->[0][2], 1e-6) && close_to($trows->[2][2], $want->[1][2], 1e-6),
           "--complex @$args: table values to 7 digits") or diag("@{ $trows->[2] }");
    }
    my ($both) = parse_table(run('--complex', @range, '--stage', 1, '--stage', 2, $chain)->{out});
    is_deeply($both, [qw(frequency_Hz real_1 imag_1 real_2 imag_2)], '--complex: columns per stage');
}

# ------------------------------------------------------------- listing

{
    my $r = run('--list', $chain);
    is($r->{rc}, 0, '--list') or diag($r->{err});
    is($r->{err}, '', '--list: nothing on stderr');
    my @lines = split /\n/, $r->{out};
    like($lines[0], qr/^\s*seq\s+type\s+description\s+author\s+apply\s+contents\s+units\s+normalization\s+at_Hz\s+gain\s+gain_at_Hz\s+samplerate_Hz\s+decimation\s+A0_used\s+gain_used\s+gain_rule$/,
         'list header');
    like($r->{out}, qr/^\s*1\s+PAZ\s+low-pass\s+-\s+1\s+1 pole, 0 zeros\s+- -> -\s+6\.2831853\s+0\s+-\s+-\s+-\s+-\s+6\.2831853\s+1\s+as written$/m,
         'PAZ line');
    like($r->{out}, qr/^\s*2\s+FIR\s+average\s+-\s+1\s+2 taps\s+- -> -\s+-\s+-\s+-\s+-\s+100\s+2 \(offset 1\)\s+1\s+1\s+as written$/m,
         'FIR line');
    like($r->{out}, qr/^\s+pole\s+-6\.28318531\s+\+0$/m, 'poles under their stage');

    my $j = JSON::PP->new->decode(run('--list', '--format', 'json', $chain)->{out});
    my ($paz, $fir) = @{ $j->{groups} };
    is_deeply([@$paz{qw(sequence type description author apply npoles nzeros normalization normalization_frequency)}],
              [1, 'PAZ', 'low-pass', undef, 1, 1, 0, 6.283185307179586, 0], 'JSON list of a PAZ stage');
    is_deeply($paz->{poles}, [[-6.283185307179586, 0]], 'JSON poles');
    is_deeply([@$fir{qw(sequence type nnum nden samplerate decimation_factor decimation_offset midpoint)}],
              [2, 'FIR', 2, 0, 100, 2, 1, 0.5], 'JSON list of a FIR stage');

    my $c = run('--list', '--format', 'csv', $table);
    my @c = split /\n/, $c->{out};
    my @h = split /,/, $c[0];
    my %row;
    @row{@h} = split /,/, $c[1], -1;
    is_deeply([@row{qw(sequence type nrows table_fmin table_fmax)}], [1, 'FAP', 4, 0.5, 20], 'CSV list of a table');

    my $one = run('--list', '--stage', 2, $chain);
    unlike($one->{out}, qr/PAZ/, '--list --stage shows only that stage');
    like($one->{out}, qr/FIR/, '--list --stage shows that stage');

    my $none = JSON::PP->new->decode(run('--list', '--format', 'json', $empty)->{out});
    is_deeply($none->{groups}, [], 'JSON list of a response without stages');
    my $c0 = run('--format', 'csv', '--count', 2, $empty);
    is($c0->{out}, "frequency_hz,amplitude,phase_deg\n0.001,1,0\n100,1,0\n", 'no stages: amplitude 1, phase 0');

    my $u = run('--list', $poly);
    like($u->{out}, qr/^\s*2\s+UNKNOWN\b.*no frequency response/m, 'a stage of unknown type is listed');
}

# The gains the listing shows are those describe gives: a PAZ normalized at
# its gain frequency (0.2 Hz, its A0 at 1 Hz: A0 1/|P(0.2 Hz)|), an FIR
# whose taps sum to 0 (the tap-sum rule vetoed: the file's A0 of 1).
{
    my $rules = fixture('rules.json', <<'EOF');
{"format": "response/1", "gain_rules": "field", "sensitivity": 1, "sensitivity_frequency": 1, "stages": [
 {"type": "PAZ", "gain": 1000, "gain_frequency": 0.2, "normalization": 3, "frequency": 1, "poles": [[-1, 0]]},
 {"type": "FIR", "gain": 2, "gain_frequency": 1, "samplerate": 100, "midpoint": 0, "numerator": [0.5, -0.5]}]}
EOF
    require Response::Inventory;
    my @want = map { [@$_{qw(used_a0 used_gain gain_rule rule_vetoed)}] }
        @{ Response::Inventory::describe($rules)->{stages} };
    my $j = JSON::PP->new->decode(run('--list', '--format', 'json', $rules)->{out});
    is_deeply([map { [@$_{qw(used_a0 used_gain gain_rule rule_vetoed)}] } @{ $j->{groups} }], \@want,
              'JSON list: the A0, gain and rule of describe');
    my $a0 = sqrt(1 + (0.4 * $PI)**2);
    ok(abs($want[0][0] / $a0 - 1) < 1e-12 && $want[0][1] == 1000 && $want[0][2] eq 'at gain frequency',
       'normalized at the gain frequency: A0 1/|P(fg)|, the stated gain') or diag("@{ $want[0] }");
    is_deeply($want[1], [1, 2, 'tap sum', 1], 'a vetoed rule: the file\'s A0 and gain');
    my $t = run('--list', $rules)->{out};
    like($t, qr/^\s*1\s+PAZ\b.*\s1\.6059691\s+1000\s+at gain frequency$/m, 'table: the rule that chose them');
    like($t, qr/^\s*2\s+FIR\b.*\s1\s+2\s+tap sum \(vetoed\)$/m, 'table: a vetoed rule');
    my @c = split /\n/, run('--list', '--format', 'csv', $rules)->{out};
    my %row;
    @row{ split /,/, $c[0] } = split /,/, $c[2], -1;
    is_deeply([@row{qw(used_a0 used_gain gain_rule rule_vetoed)}], [1, 2, 'tap sum', 1], 'CSV columns');
}

{
    my $plain = JSON::PP->new->decode(run('--list', '--format', 'json', $unsorted)->{out});
    is_deeply($plain->{groups}[0]{poles}, [[-2, 0], [-1, 1], [-1, -1]], 'without --sort, poles as stored');
    my $sorted = JSON::PP->new->decode(run('--sort', '--list', '--format', 'json', $unsorted)->{out});
    is_deeply($sorted->{groups}[0]{poles}, [[-1, -1], [-1, 1], [-2, 0]], '--sort: poles in canonical order');
    is_deeply($sorted->{groups}[0]{zeros}, [[0, 0], [3, 0]], '--sort: zeros in canonical order');
    my $t = run('--sort', '--list', $unsorted);
    like($t->{out}, qr/pole\s+-1\s+-1\n\s+pole\s+-1\s+\+1\n\s+pole\s+-2\s+\+0\n/, '--sort in the table');
}

# A selector that names several epochs: one curve each, under its selector,
# at the frequencies every epoch's default range holds; each the values of
# the epoch evaluated alone.
{
    my $xml = File::Spec->catfile(dirname(__FILE__), File::Spec->updir, File::Spec->updir,
                                  qw(tests data stationxml IU_ANMO_BH.xml));
    my $set = "$xml#IU.ANMO.*.BHZ\@2013-01-01";
    my @sel = ('IU.ANMO.00.BHZ@2012-03-12T20:28:00', 'IU.ANMO.10.BHZ@2012-03-13T08:10:00');
    my $c = run('--format', 'csv', '--count', 4, $set);
    is($c->{rc}, 0, 'a set of epochs') or diag($c->{err});
    my ($h, $rows) = parse_csv($c->{out});
    is_deeply($h, ['frequency_hz', map { ("amplitude_$_", "phase_deg_$_") } @sel], 'a curve per epoch');
    is($rows->[-1][0], 10, 'up to the lower of the epochs\' Nyquist frequencies (20 and 40 Hz)');
    for my $i (0 .. 1) {
        my $one = run('--format', 'csv', '--count', 4, '--fmax', 10, "$xml#$sel[$i]");
        my (undef, $orows) = parse_csv($one->{out});
        is_deeply([map { [@$_[1 + 2 * $i, 2 + 2 * $i]] } @$rows], [map { [@$_[1, 2]] } @$orows],
                  "$sel[$i]: the values of the epoch alone");
    }
    my $j = JSON::PP->new->decode(run('--format', 'json', '--count', 2, '--units', 'vel', '--complex', $set)->{out});
    is_deeply([map { $_->{epoch} } @{ $j->{curves} }], \@sel, 'JSON names each epoch');
    is($j->{amplitude_units}, 'counts per m/s', 'the units they share');
    ok(exists $j->{curves}[0]{real}, 'with --units and --complex');
    my $l = run('--list', $set);
    is($l->{rc}, 1, '--list takes one epoch');
    like($l->{err}, qr/2 channel epochs match/, 'listing them');
    my $soh = File::Spec->catfile(dirname(__FILE__), File::Spec->updir, File::Spec->updir,
                                  qw(tests data stationxml only_soh.xml));
    my $s = run('--format', 'csv', '--count', 2, '--fmax', 0.5, "$soh#TA.034A.*.*");
    like($s->{err}, qr/TA\.034A\.\.ACE\@2010-01-08T00:00:00: no response, left out/, 'an epoch without a response is left out')
        or diag($s->{err});
}

# ------------------------------------------------------------- help and version

{
    my $h = run('--help');
    is($h->{rc}, 0, '--help exits 0');
    like($h->{out}, qr/Usage:.*--list.*--plot/s, '--help shows the usage');
    like($h->{out}, qr/--format.*table\|csv\|json/s, '--help describes the options');

    require Response;
    my $v = run('--version');
    is($v->{rc}, 0, '--version exits 0');
    like($v->{out}, qr/\b\Q$Response::VERSION\E\b/, '--version prints the module version');
}

# ------------------------------------------------------------- errors: exit 1

my $anmo = File::Spec->catfile(dirname(__FILE__), File::Spec->updir, File::Spec->updir, qw(tests data resp RESP.IU.ANMO.00.BHZ));
for my $case (
    # arguments, what stderr must hold, the hint (from the kind of the library's failure)
    [[File::Spec->catfile($dir, 'missing.json')], qr/get_response_from_file: get_response\(.*missing\.json\) error\./,
     'check the file name and that it is readable'],
    [[fixture('broken.json', '{"format": "response/1", "stages": [')], qr/broken\.json/,
     'respeval reads StationXML, SEED RESP'],
    [[fixture('garbage.txt', "not a response\n")], qr/garbage\.txt/, 'respeval reads StationXML, SEED RESP'],
    [['--stage', 9, $chain], qr/no stage 9 .*\(its stages: 1 2\)/, "respeval --list $chain shows the stages"],
    [['--fmin', 1, '--fmax', 50, $table], qr/outside the response table/,
     "choose --fmin and --fmax inside the table's range"],
    [['--count', 2, $poly], qr/polynomial/i, 'a polynomial stage has no frequency response'],
    [[$anmo], qr/channel epochs match/, 'copy one of the selectors listed above in place of the file name'],
    [["$anmo#IU.ANMO.00.BHZ\@never"], qr/bad time 'never'/, 'a selector reads NET.STA.LOC.CHA'],
    [["$anmo#XX.NONE..BHZ"], qr/no channel epoch matches/, 'copy one of the selectors listed above'],
) {
    my ($args, $re, $hint) = @$case;
    my $r = run(@$args);
    is($r->{rc}, 1, "exit 1: @$args");
    like($r->{err}, $re, "message: @$args");
    like($r->{err}, qr/\nrespeval: \S.*\n\z/, "ends in a one-line hint: @$args") or diag($r->{err});
    like($r->{err}, qr/\nrespeval: \Q$hint\E.*\n\z/, "the hint: @$args") or diag($r->{err});
    is($r->{out}, '', "nothing on stdout: @$args");
}

# ------------------------------------------------------------- bad options: usage, exit 2

for my $args (
    ['--bogus', $lowpass],
    ['--count', 0, $lowpass],
    ['--count', 'many', $lowpass],
    ['--format', 'xml', $lowpass],
    ['--fmin', -1, $lowpass],
    ['--fmin', 0, $lowpass],
    ['--fmin', 'nan', $lowpass],
    ['--fmin', 10, '--fmax', 1, $lowpass],
    ['--fmin', 500, $lowpass],
    ['--stage', 'two', $lowpass],
    ['--plot', File::Spec->catfile($dir, 'x.gif'), $lowpass],
    ['--sort', $lowpass],
    ['--list', '--plot', File::Spec->catfile($dir, 'x.png'), $lowpass],
    ['--list', '--fmin', 1, $lowpass],
    ['--stages', 'x', $lowpass],
    ['--stages', '3-1', $lowpass],
    ['--stages', '1', '--stage', 1, $lowpass],
    ['--stages', '1', '--units', 'vel', $lowpass],
    ['--complex', '--plot', File::Spec->catfile($dir, 'x.png'), $lowpass],
    ['--complex', '--list', $lowpass],
    ['--channels', '--complex', $lowpass],
    [],
    ['--list', $lowpass, $chain],
    ['--stage', 1, $lowpass, $chain],
    ['--export', 'json', $lowpass, $chain],
) {
    my $r = run(@$args);
    is($r->{rc}, 2, "exit 2: @$args");
    like($r->{err}, qr/Usage:/, "usage on stderr: @$args");
    is($r->{out}, '', "nothing on stdout: @$args");
}

# ------------------------------------------------------------- plots

my $have_gnuplot = grep { -x File::Spec->catfile($_, 'gnuplot') } File::Spec->path;

{
    # Without gnuplot on PATH --plot fails with the line that installs it; the rest works.
    my $empty = tempdir(CLEANUP => 1);
    my $png = File::Spec->catfile($dir, 'never.png');
    my $r = run({ PATH => $empty }, '--plot', $png, $lowpass);
    is($r->{rc}, 1, '--plot without gnuplot exits 1');
    like($r->{err}, qr/^apt-get install gnuplot-nox$/m, '--plot without gnuplot names the package');
    ok(!-e $png, 'no plot file without gnuplot');
    my $t = run({ PATH => $empty }, '--count', 3, $lowpass);
    is($t->{rc}, 0, 'evaluation works without gnuplot');
}

SKIP: {
    skip 'gnuplot is not installed', 1 unless $have_gnuplot;

    my $png = File::Spec->catfile($dir, 'bode.png');
    my $r = run('--plot', $png, $chain);
    is($r->{rc}, 0, '--plot png') or diag($r->{err});
    is($r->{err}, "respeval: Bode plot written to $png\n", 'says where the plot went, and nothing else');
    my (undef, $rows) = parse_table($r->{out});
    is(scalar @$rows, 200, '--plot still prints the table');
    open(my $fh, '<:raw', $png) or die "$png: $!";
    my $head = do { local $/; <$fh> };
    is(substr($head, 0, 8), "\x89PNG\r\n\x1a\n", 'PNG signature');
    is(substr($head, 12, 4), 'IHDR', 'IHDR chunk first');
    my ($w, $h) = unpack('NN', substr($head, 16, 8));
    ok($w >= 800 && $w <= 4000 && $h >= 600 && $h <= 4000, "sensible PNG size ${w}x$h");
    ok(-s $png > 20_000, 'the PNG holds a drawing');

    # A name gnuplot must receive quoted: quotes, backslash, blanks.
    my $odd = File::Spec->catfile($dir, q{it's "odd" \\ name.svg});
    my $s = run('--plot', $odd, '--stage', 1, '--stage', 2, $chain);
    is($s->{rc}, 0, '--plot to an odd file name') or diag($s->{err});
    ok(-s $odd, 'SVG written under the odd name');
    my $svg = do { local $/; open(my $f, '<', $odd) or die "$odd: $!"; <$f> };
    like($svg, qr/<svg\b/, 'SVG content');
    like($svg, qr/chain\.json/, 'title names the file');
    like($svg, qr/stage 1 \(PAZ\)/, 'legend: first stage');
    like($svg, qr/stage 2 \(FIR\)/, 'legend: second stage');
    like($svg, qr/Frequency \(Hz\)/, 'frequency axis labelled');
    like($svg, qr/Phase \(degrees\)/, 'phase axis labelled');

    my $u = File::Spec->catfile($dir, 'units.svg');
    run('--plot', $u, $lowpass);
    my $usvg = do { local $/; open(my $f, '<', $u) or die "$u: $!"; <$f> };
    like($usvg, qr{Amplitude \(V per m/s\)}, 'amplitude axis in the response units');

    # Four poles at 1 Hz: the phase falls from 0 to -360 degrees. Unwrapped, the phase
    # axis runs down to -360; wrapped it would jump to +180 at 1 Hz.
    my $four = fixture('four.json', <<'EOF');
{"format": "response/1", "stages": [
 {"type": "PAZ", "sequence": 1, "normalization": 1558.5454565440386, "frequency": 0,
  "poles": [[-6.283185307179586, 0], [-6.283185307179586, 0], [-6.283185307179586, 0], [-6.283185307179586, 0]],
  "zeros": []}]}
EOF
    my $fsvg = File::Spec->catfile($dir, 'four.svg');
    my $fr = run('--format', 'csv', '--fmin', 0.01, '--fmax', 100, '--plot', $fsvg, $four);
    my (undef, $frows) = parse_csv($fr->{out});
    ok((grep { $_->[2] > 90 } @$frows), 'the printed phase is wrapped as the module returns it');
    my $phase_axis = do { local $/; open(my $f, '<', $fsvg) or die "$fsvg: $!"; <$f> };
    like($phase_axis, qr/>-360</, 'plotted phase unwrapped: axis down to -360');
    unlike($phase_axis, qr/>180</, 'plotted phase unwrapped: no jump to +180');

    # Several names in one figure: a legend entry each, in the units they
    # share; each curve to its own end, the range to the highest.
    my $xml = "$data/stationxml/IU_ANMO_BH.xml";
    my @bh = map { "$xml#IU.ANMO.00.$_\@2013-01-01" } qw(BH1 BH2 BHZ);
    my $over = File::Spec->catfile($dir, 'overlay.svg');
    my $o = run('--units', 'vel', '--format', 'csv', '--plot', $over, @bh);
    is($o->{rc}, 0, 'an overlay of three channels') or diag($o->{err});
    my ($ohead, $orows) = parse_csv($o->{out});
    is("@$ohead", join(' ', 'frequency_hz', map { ("amplitude_IU.ANMO.00.$_", "phase_deg_IU.ANMO.00.$_") } qw(BH1 BH2 BHZ)),
       'the values of each channel, named by its code');
    ok(abs($orows->[-1][0] / 8 - 1) < 1e-12, 'a plot ends at 0.8 x the Nyquist frequency, 8 Hz') or diag($orows->[-1][0]);
    my $osvg = do { local $/; open(my $f, '<', $over) or die "$over: $!"; <$f> };
    like($osvg, qr{Amplitude \(counts per m/s\)}, 'the units the three share on the axis');
    like($osvg, qr{3 responses of IU_ANMO_BH\.xml:\s+IU\.ANMO\.00\.BH1, IU\.ANMO\.00\.BH2, IU\.ANMO\.00\.BHZ}, 'a title of the three');
    like($osvg, qr{>IU\.ANMO\.00\.$_, Geotech KS-54000 Borehole Seismometer<}, "a legend entry for $_") for qw(BH1 BH2 BHZ);
    my %dash = map { $_ => 1 } $osvg =~ /dasharray='([^']*)'/g;
    is(scalar keys %dash, 2, 'curves of their own dashes: solid, and two others');

    my $t = run('--units', 'vel', '--format', 'csv', @bh[0, 1]);
    my (undef, $trows) = parse_csv($t->{out});
    ok(abs($trows->[-1][0] / 10 - 1) < 1e-12, 'without a plot the range ends at the Nyquist frequency');

    # Names of other files and units: each entry names its file and its units.
    my $mixed = File::Spec->catfile($dir, 'mixed.svg');
    my $m = run('--quiet', '--plot', $mixed, $lowpass, $chain, "$data/sacpz/IU_ANMO_BH.sacpz#IU.ANMO.00.BHZ\@2013-01-01");
    is($m->{rc}, 0, 'an overlay of three files') or diag($m->{err});
    my $msvg = do { local $/; open(my $f, '<', $mixed) or die "$mixed: $!"; <$f> };
    like($msvg, qr{>Amplitude<}, 'no units on the axis where they differ');
    like($msvg, qr{>lowpass\.json \(V per m/s\)<}, 'the units of each in its entry');
    like($msvg, qr{>3 responses of lowpass\.json, chain\.json, IU_ANMO_BH\.sacpz:\s+IU\.ANMO\.00\.BHZ<}, 'a title of their files and codes');
    like($msvg, qr{>IU\.ANMO\.00\.BHZ, Geotech KS-54000 Borehole Seismometer, IU_ANMO_BH\.sacpz<.*>\(counts per m\)<}s,
         'with its code, instrument and file, wrapped');

    # A name whose range is narrower (a table from 0.01 to 10 Hz): the
    # range that both hold.
    my $attu = "$data/resp/RESP.IM.ATTU..BHE#IM.ATTU..BHE\@1998-02-25T16:00:00";
    my $n = run('--format', 'csv', $attu, $lowpass);
    is($n->{rc}, 0, 'names of different ranges') or diag($n->{err});
    my ($nhead, $nrows) = parse_csv($n->{out});
    is("@$nhead", 'frequency_hz amplitude_IM.ATTU..BHE phase_deg_IM.ATTU..BHE amplitude_lowpass.json phase_deg_lowpass.json',
       'a name without a code keeps its file name');
    is_deeply([$nrows->[0][0], $nrows->[-1][0]], [0.01, 10], 'the range both hold: the table\'s');

    # --stage: each stage's units.
    my $st = File::Spec->catfile($dir, 'stages.svg');
    run('--quiet', '--plot', $st, '--stage', 1, '--stage', 2, $bh[2]);
    my $stsvg = do { local $/; open(my $f, '<', $st) or die "$st: $!"; <$f> };
    like($stsvg, qr{>stage 1 \(PAZ\): V per m/s<}, 'a stage with its units');
    like($stsvg, qr{>stage 2 \(FIR\): counts per V<}, 'another');

    my $pdf = File::Spec->catfile($dir, 'bode.pdf');
    is(run('--plot', $pdf, $lowpass)->{rc}, 0, '--plot pdf');
    open(my $pf, '<:raw', $pdf) or die "$pdf: $!";
    read($pf, my $magic, 5);
    is($magic, '%PDF-', 'PDF content');

    my $bad = File::Spec->catfile($dir, 'no', 'such', 'dir', 'x.png');
    my $e = run('--plot', $bad, $lowpass);
    is($e->{rc}, 1, 'unwritable plot file exits 1');
    like($e->{err}, qr/cannot write/, 'unwritable plot file: message');
    is($e->{out}, '', 'unwritable plot file: refused before any output');
}

# A NUL byte never reaches respeval through exec: each argument is a C
# string, cut at its first NUL (Perl's exec passes "a\0b" as "a").  Given to
# its code in the process, with @ARGV set before the script runs, a name
# holding one is refused as every command refuses a name it cannot read.
{
    my $inline = <<'EOC';
my $script = shift @ARGV;
s/<NUL>/\0/g for @ARGV;
do $script;
die $@ if $@;
EOC
    my $run_inline = sub { run_perl('-e', $inline, $script, @_) };
    my $name = "$lowpass<NUL>.bak";
    (my $shown = $name) =~ s/<NUL>/\\x00/;
    my $ok = $run_inline->($lowpass);
    is($ok->{rc}, 0, 'respeval run in the process: the name before the NUL evaluates') or diag($ok->{err});
    for my $c ([ [], "no response loaded from '$shown'" ],
               [ ['--list'], "no response loaded from '$shown'" ],
               [ ['--units', 'vel'], "no response loaded from '$shown'" ],
               [ ['--channels'], "response_catalog: nothing read from '$shown'" ],
               [ ['--check'], "response_catalog: nothing read from '$shown'" ],
               [ ['--export', 'json'], "response_write: nothing read from '$shown'" ]) {
        my ($opts, $closing) = @$c;
        my $r = $run_inline->(@$opts, $name);
        my $what = join(' ', @$opts, 'NAME') . ' with a NUL byte';
        is($r->{rc}, 1, "$what: exit 1");
        like($r->{err}, qr/\A\Q$shown\E: file name contains a NUL byte\n\Q$closing\E\n/, "$what: refused");
        unlike($r->{out}, qr/\Q$lowpass\E/, "$what: nothing of the file printed");
    }
    like($run_inline->($name)->{err}, qr/^respeval: check the file name and that it is readable$/m,
        'the hint of a name that cannot be read');
}

done_testing;
