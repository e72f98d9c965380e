# Response::Correct and respeval --remove-response: packed doubles and
# array references agree, the FFT grid, a whole recording corrected and
# written, and the refusals.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(test_data tmpdir run_respeval);
use Response::Correct;

my $anmo = test_data() . '/resp/RESP.IU.ANMO.00.BHZ';
my $epoch = "$anmo#IU.ANMO.00.BHZ\@2010-02-27";
my $mseed = test_data() . '/waveforms/IU.ANMO.00.BHZ.mseed';
my $dir = tmpdir();

# The same samples packed and as an array give the same bits, in their form.
my @x = map { sin($_ / 7) * 1000 } 0 .. 799;
my $packed = Response::Correct::correct($epoch, pack('d*', @x), 0.05, units => 'vel', prefilter => [0.05, 0.1, 8, 9]);
my $array = Response::Correct::correct($epoch, \@x, 0.05, units => 'vel', prefilter => [0.05, 0.1, 8, 9]);
is(ref $array, 'ARRAY', 'an array reference comes back as one');
is(length $packed, 8 * @x, 'packed samples come back packed, as many');
is_deeply([unpack 'd*', $packed], $array, 'packed and array samples give the same values');

# The grid: N / 2 + 1 bins, 0 Hz set to 0 per acceleration.
my $n = Response::Correct::fft_length(1000);
is($n, 2000, 'the padded length of 1000 samples');
my @g = unpack 'd*', Response::Correct::fft_grid($epoch, $n, 0.05, units => 'acc');
is(scalar @g, 2 * ($n / 2 + 1), 'a value per bin');
is_deeply([@g[0, 1]], [0, 0], '0 Hz per acceleration is 0');

# A whole recording: its segment kept with its code, time and length.
my $out = "$dir/anmo.mseed";
ok(Response::Correct::remove_response(data => $mseed, response => [$anmo], output => $out, units => 'vel'),
   'a recording corrected');
my @in = Response::Correct::read_miniseed($mseed);
my @back = Response::Correct::read_miniseed($out);
is(scalar @back, 1, 'one segment');
is($back[0]{code}, 'IU.ANMO.00.BHZ', 'its code');
cmp_ok(abs($back[0]{start} - $in[0]{start}), '<', 1e-6, 'its start');
is(length $back[0]{samples}, length $in[0]{samples}, 'its length');

# respeval does the same, and refuses what it cannot do.
my @cases = (
    [[qw(--remove-response), $mseed, '--response', $anmo, '--units', 'vel', '--pre-filt', '0.01,0.02,8,9.5',
      '--water-level', 'none', '--output', "$dir/cli.mseed"], 0, qr/\A\z/],
    [[qw(--remove-response), $mseed, '--response', $anmo, '--output', "$dir/sac", '--sac'], 0, qr/\A\z/],
    [[qw(--remove-response), $mseed, '--output', "$dir/x.mseed"], 2, qr/needs at least one --response/],
    [[qw(--remove-response), $mseed, '--response', $anmo], 2, qr/needs --output/],
    [[qw(--remove-response), $mseed, '--response', $anmo, '--pre-filt', '1,2', '--output', "$dir/x.mseed"], 2,
     qr/four frequencies/],
    [[qw(--remove-response), $mseed, '--response', $anmo, '--units', 'pa', '--output', "$dir/x.mseed"], 1,
     qr/does not convert to pressure/],
    [[qw(--remove-response), $mseed, '--response', test_data() . '/resp/RESP.BW.FURT..EHZ', '--output',
      "$dir/x.mseed"], 1, qr/IU\.ANMO\.00\.BHZ: no response epoch covers its samples/],
);
for my $c (@cases) {
    my ($args, $rc, $err) = @$c;
    my ($got, undef, $stderr) = run_respeval(@$args);
    is($got, $rc, "respeval @$args[2 .. $#$args]: exit $rc") or diag($stderr);
    like($stderr, $err, '... its message');
}
ok(-s "$dir/cli.mseed", 'respeval wrote the miniSEED file');
my @sac = glob "$dir/sac/*.sac";
is(scalar @sac, 1, 'and one SAC file per segment');
is(-s $sac[0], 632 + 4 * 1208, 'of a SAC header and the samples as floats');
ok(!-e "$dir/x.mseed", 'a refused run leaves no output');

done_testing;
