# respeval --units and Response::Inventory::evaluate make the same call of
# the library: the same doubles, to the last bit, for inputs of every
# ground-motion kind and scale, in every unit, at 0 Hz and above; and the
# same refusal of an input that is no ground motion.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(run_respeval croaked json_file);
use Response::Inventory;

my $data = "$FindBin::Bin/../../tests/data";
my @from_zero = ([qw(--linear --fmin 0 --fmax 8 --count 9)], [qw(--fmin 0.001 --fmax 40 --count 13)]);
my @in_table = ([qw(--linear --fmin 0.01 --fmax 10 --count 7)], [qw(--fmin 0.01 --fmax 10 --count 13)]);
my $mm = json_file('{"type": "PAZ", "gain": 3, "gain_frequency": 1, "normalization": 1, "frequency": 1,'
                   . ' "poles": [[-0.5, 0.5], [-0.5, -0.5]], "zeros": [[0, 0]], "input_units": "MM/S**2",'
                   . ' "output_units": "V"}');
my @cases = (
    ["$data/stationxml/IU_ANMO_BH.xml#IU.ANMO.00.BHZ\@2013-01-01", @from_zero],                        # M/S
    ["$data/sacpz/IU_ANMO_BH.sacpz#IU.ANMO.00.BHZ\@2013-01-01", @from_zero],                           # M
    ["$data/resp/RESP.H2.H2O.00.HHZ#H2.H2O.00.HHZ\@1999-10-05T00:00:00", @from_zero],                  # M/S**2
    ["$data/resp/RESP.IM.ATTU..BHE#IM.ATTU..BHE\@1998-02-25T16:00:00", @in_table],                     # NM, a table
    ["$data/stationxml/SL_BOJS_LHZ.xml#SL.BOJS..LHZ\@2020-09-03T00:00:00", @from_zero],                # nm/s
    [$mm, @from_zero],
);
my %WANT = (dis => 'displacement', vel => 'velocity', acc => 'acceleration');

for my $case (@cases) {
    my ($name, @ranges) = @$case;
    my $e = Response::Inventory::describe($name)->{epoch};
    my $kind = $e->input_kind;
    for my $u (sort keys %WANT) {
        for my $range (@ranges) {
            my $what = "$name (" . $e->input_units . ") per $WANT{$u}, @$range";
            my ($rc, $out, $err) = run_respeval('--units', $u, '--format', 'csv', @$range, $name);
            is($rc, 0, "$what: respeval evaluates") or diag($err);
            my (undef, @rows) = split /\n/, $out;
            my @f = map { (split /,/)[0] } @rows;
            my ($amp, $phase) = Response::Inventory::evaluate($name, \@f, units => $u);
            is(join('', map { "$_\n" } @rows), Response::Inventory::format_rows(',', \@f, $amp, $phase),
               "$what: the same bits as Response::Inventory::evaluate");
            # A conversion by i omega, multiplying or dividing, gives 0 at 0 Hz.
            is($rows[0], '0,0,0', "$what: 0 at 0 Hz") if $f[0] == 0 && $kind ne $WANT{$u};
        }
    }
}

# A refusal: respeval prints the library's line after its name, then a hint.
{
    my $pa = "$data/resp/RESP.IU.ANMO.response-1#IU.ANMO.30.LDO\@2008-06-30T20:00:00";
    my $text = croaked(sub { Response::Inventory::evaluate($pa, [1], units => 'vel') });
    is($text, "the input of $pa is PA (pressure), which does not convert to velocity\n", 'the library refuses');
    my ($rc, $out, $err) = run_respeval('--units', 'vel', $pa);
    is($rc, 1, 'respeval too');
    is($err, "respeval: $text"
             . "respeval: leave out --units to see the response per the file's own input unit\n", 'with the same line');
}

done_testing;
