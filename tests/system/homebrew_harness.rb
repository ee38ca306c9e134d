# Reads a formula the way Homebrew would on one system, with stand-ins for the parts of
# Homebrew's formula language that the formula uses, and prints as JSON what Homebrew
# would download (url, sha256), install (directory and path in the tarball) and run in
# `test do`. No Homebrew can run here, so this is how the formula's logic gets checked.
#
#   ruby homebrew_harness.rb FORMULA macos|linux intel|arm [UNPACKED]
#
# With UNPACKED, the directory of the unpacked tarball of this system, the commands of
# `test do` are run with its bin/ as the formula's bin.
require "json"
require "open3"

SYSTEM_OS, SYSTEM_CPU, UNPACKED = ARGV[1], ARGV[2], ARGV[3]
RECORD = Hash.new { |hash, key| hash[key] = [] }

module OS
  def self.mac?
    SYSTEM_OS == "macos"
  end
end

class Formula
  class << self
    %i[desc homepage version url sha256].each do |name|
      define_method(name) { |value| RECORD[name] << value }
    end

    def on_macos
      yield if SYSTEM_OS == "macos"
    end

    def on_linux
      yield if SYSTEM_OS == "linux"
    end

    def on_intel
      yield if SYSTEM_CPU == "intel"
    end

    def on_arm
      yield if SYSTEM_CPU == "arm"
    end

    def test(&block)
      RECORD[:test] << block
    end
  end

  # A Homebrew install directory: install records the tarball paths it is given.
  class Place
    def initialize(name)
      @name = name
    end

    def install(*paths)
      paths.each { |path| RECORD[:installs] << [@name, path] }
    end

    def to_s
      @name == "bin" && UNPACKED ? File.join(UNPACKED, "bin") : "/homebrew/#{@name}"
    end
  end

  %w[bin man1 bash_completion zsh_completion fish_completion doc pkgshare share].each do |name|
    define_method(name) { Place.new(name) }
  end

  def shell_output(command, status = 0)
    RECORD[:commands] << command
    return "" unless UNPACKED

    output, result = Open3.capture2e(command)
    raise "#{command} exited with #{result.exitstatus}, not #{status}" unless result.exitstatus == status

    output
  end

  def assert_match(pattern, text)
    return unless UNPACKED
    raise "#{pattern.inspect} not in the output #{text.inspect}" unless text.match?(pattern)

    RECORD[:matched] << pattern
  end
end

load ARGV[0]
formula = Brindlecove.new
formula.install
RECORD[:test].each { |block| formula.instance_eval(&block) }
RECORD.delete(:test)
puts JSON.generate(RECORD)
